// The images compiled into the program: every resource path that a form or
// the code names must be there and must load, so that a new form whose image
// was never drawn or listed fails here instead of showing a blank button.
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QXmlStreamReader>

namespace {

struct Reference
{
    QString path;   // ":/..."
    QString source; // the file naming it, relative to the source tree
};

QString readAll(const QString &fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

// "url(...)" in a style sheet, quoted or not.
const QRegularExpression &styleUrl()
{
    static const QRegularExpression re(
        QStringLiteral("url\\(\\s*[\"']?(:/[^\"')]+?)[\"']?\\s*\\)"));
    return re;
}

// A form names resources as the whole text of an icon or pixmap element,
// and inside style sheets.
QStringList pathsInForm(const QString &text)
{
    QStringList paths;
    QXmlStreamReader xml(text);
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isCharacters() || xml.isWhitespace())
            continue;
        const QString t = xml.text().toString();
        const QString trimmed = t.trimmed();
        if (trimmed.startsWith(QLatin1String(":/")) && !trimmed.contains(QLatin1Char('\n')))
            paths << trimmed;
        auto it = styleUrl().globalMatch(t);
        while (it.hasNext())
            paths << it.next().captured(1);
    }
    return paths;
}

// A source file names resources in string literals that start with ":/".
QStringList pathsInSource(const QString &text)
{
    static const QRegularExpression literal(QStringLiteral("\"(:/(?:[^\"\\\\\\n]|\\\\.)*)\""));
    QStringList paths;
    auto it = literal.globalMatch(text);
    while (it.hasNext()) {
        const QString p = it.next().captured(1);
        paths << p;
        // a style sheet written in the code
        auto urls = styleUrl().globalMatch(p);
        while (urls.hasNext())
            paths << urls.next().captured(1);
    }
    return paths;
}

QList<Reference> collect()
{
    const QDir root(QStringLiteral(KELO_SOURCE_DIR));
    QList<Reference> refs;
    const auto add = [&](const QString &dir, const QStringList &filters, bool form) {
        const QDir d(root.filePath(dir));
        for (const QString &name : d.entryList(filters, QDir::Files, QDir::Name)) {
            const QString text = readAll(d.filePath(name));
            const QStringList paths = form ? pathsInForm(text) : pathsInSource(text);
            for (const QString &p : paths)
                refs.append({p, dir + QLatin1Char('/') + name});
        }
    };
    add(QStringLiteral("forms"), {QStringLiteral("*.ui")}, true);
    add(QStringLiteral("app"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, false);
    // the program's layers, one folder each
    const QDir app(root.filePath(QStringLiteral("app")));
    for (const QString &layer : app.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        add(QStringLiteral("app/") + layer, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, false);
    add(QStringLiteral("report"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, false);
    return refs;
}

bool isImage(const QString &path)
{
    static const QStringList suffixes = {QStringLiteral(".png"), QStringLiteral(".jpg"),
                                         QStringLiteral(".jpeg"), QStringLiteral(".ico"),
                                         QStringLiteral(".bmp"), QStringLiteral(".gif")};
    for (const QString &s : suffixes)
        if (path.endsWith(s, Qt::CaseInsensitive))
            return true;
    return false;
}

} // namespace

class TestResources : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        Q_INIT_RESOURCE(kelo);
        Q_INIT_RESOURCE(report);
    }

    // The scan itself works: the main window's images are found, so an
    // empty table below can't pass by accident.
    void scanFindsTheKnownReferences()
    {
        QStringList paths;
        for (const Reference &r : collect())
            paths << r.path;
        QVERIFY(paths.contains(QStringLiteral(":/new/res/images/exit.png")));          // icon element
        QVERIFY(paths.contains(QStringLiteral(":/new/res/images/radio check 24.png"))); // style sheet
        QVERIFY(paths.contains(QStringLiteral(":/new/res/images/serial ok.png")));     // code
        QVERIFY(paths.contains(QStringLiteral(":/pdf.png")));                          // report engine
    }

    void referencedResourceExists_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("source");
        QSet<QString> seen;
        for (const Reference &r : collect()) {
            if (seen.contains(r.path))
                continue;
            seen.insert(r.path);
            QTest::newRow(qPrintable(r.path)) << r.path << r.source;
        }
    }

    void referencedResourceExists()
    {
        QFETCH(QString, path);
        QFETCH(QString, source);
        QVERIFY2(QFile::exists(path), qPrintable(QStringLiteral("%1 names %2, which is not compiled in")
                                                     .arg(source, path)));
        if (isImage(path)) {
            const QImage image(path);
            QVERIFY2(!image.isNull(), qPrintable(path + QStringLiteral(" does not load as an image")));
            QVERIFY(image.width() >= 16 && image.height() >= 16);
        }
    }
};

QTEST_MAIN(TestResources)
#include "tst_resources.moc"
