// The operator's manual against the program: every window and every button,
// box or field the manual names is named so in the program's forms (or, for
// the few texts the program sets itself, in its sources).
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>

namespace {

QString readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// The manual's text with its lines joined: a name may wrap.
QString manual()
{
    return readText(QStringLiteral(KELO_SOURCE_DIR "/manual/manuale.md")).simplified();
}

// A form's text as the operator reads it: markup dropped, lines joined,
// without the marks around it (a trailing colon or "(*)", padding).
QString readable(QString text)
{
    text.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text = text.simplified();
    if (text.endsWith(QLatin1String("(*)")))
        text.chop(3);
    text = text.trimmed();
    if (text.endsWith(QLatin1Char(':')))
        text.chop(1);
    return text;
}

// Each form's window title with the texts of its widgets: texts, titles of
// boxes and tabs, tool tips.
QMap<QString, QStringList> formTexts()
{
    QMap<QString, QStringList> forms;
    const QDir dir(QStringLiteral(KELO_SOURCE_DIR "/forms"));
    for (const QString &name : dir.entryList({QStringLiteral("*.ui")})) {
        QXmlStreamReader xml(readText(dir.filePath(name)).toUtf8());
        QString title;
        QStringList texts;
        QString property;
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement()) {
                if (xml.name() == QLatin1String("property") || xml.name() == QLatin1String("attribute"))
                    property = xml.attributes().value(QStringLiteral("name")).toString();
                if (xml.name() == QLatin1String("string")) {
                    const QString text = readable(xml.readElementText());
                    if (property == QLatin1String("windowTitle") && title.isEmpty())
                        title = text;
                    else if (property == QLatin1String("text") || property == QLatin1String("title")
                             || property == QLatin1String("toolTip"))
                        texts << text;
                }
            }
        }
        forms.insert(title, texts);
    }
    return forms;
}

// The manual names it as the operator sees it: in quotes or in bold.
bool manualNames(const QString &text, const QString &name)
{
    return text.contains(QLatin1Char('"') + name + QLatin1Char('"'))
           || text.contains(QStringLiteral("**") + name + QStringLiteral("**"));
}

// The manual's text as the operator is to read it: the Markdown marks the
// manual uses for its layout dropped (heading hashes, list dashes, the bold
// stars), a mark written after a backslash taken as it stands, every other
// character kept. White space is left out: the pages wrap the lines anew.
QString readableSource(const QString &source)
{
    QString out;
    for (QString line : source.split(QLatin1Char('\n'))) {
        line.remove(QRegularExpression(QStringLiteral("^#+ ")));
        line.remove(QRegularExpression(QStringLiteral("^\\s*- ")));
        for (int i = 0; i < line.size(); ++i) {
            const QChar c = line.at(i);
            const QChar next = i + 1 < line.size() ? line.at(i + 1) : QChar();
            if (c == QLatin1Char('\\') && next.isPunct()) {
                out += next;
                ++i;
            } else if (c == QLatin1Char('*') && next == QLatin1Char('*')) {
                ++i;
            } else if (!c.isSpace()) {
                out += c;
            }
        }
    }
    return out;
}

// The text of a PDF as poppler reads it, without white space and without
// the page numbers at the foot of each page; ligatures read as their letters.
QString readablePdf(const QString &pdf, QString *error)
{
    QProcess toText;
    toText.start(QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf,
                                               QStringLiteral("-")});
    if (!toText.waitForFinished(60000) || toText.exitCode() != 0) {
        *error = QStringLiteral("pdftotext: ") + toText.errorString()
                 + QString::fromLocal8Bit(toText.readAllStandardError());
        return QString();
    }
    QString out;
    const QStringList pages = QString::fromUtf8(toText.readAllStandardOutput()).split(QLatin1Char('\f'));
    for (const QString &page : pages) {
        QStringList lines = page.split(QLatin1Char('\n'));
        while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
            lines.removeLast();
        if (!lines.isEmpty() && QRegularExpression(QStringLiteral("^\\d+$")).match(lines.last().trimmed()).hasMatch())
            lines.removeLast();
        out += lines.join(QString());
    }
    out = out.normalized(QString::NormalizationForm_KC);
    out.remove(QRegularExpression(QStringLiteral("\\s")));
    return out;
}

} // namespace

class TestManual : public QObject
{
    Q_OBJECT
private slots:
    // Each window the manual speaks of, by the title its form gives it, and
    // what the manual names in it.
    void namesAreTheForms_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("main window") << "Kelo"
                                     << QStringList{"Utenti", "Monitor passaggi", "Amministratori", "Storico",
                                                    "Apri passaggio", "Opzioni",
                                                    "Configurazione della comunicazione", "Aiuto", "Chiudi"};
        QTest::newRow("members") << "Utenti"
                                 << QStringList{"Tutti", "Ricerca", "Cerca utente", "Cerca codice rfid",
                                                "Nuovo utente", "Badge Rfid", "Carica", "Foto", "Scatta",
                                                "Salva utente", "Stato delle operazioni", "Cambia",
                                                "Utente attivo", "Cancella utente", "Cestino", "Mostra",
                                                "Ripristina", "Dispositivo RFID", "Sincronizza tutto",
                                                "Manda email", "Scadenza", "Compleanno", "N° ingressi",
                                                "Nuovo Giornaliero", "Cancella giornalieri"};
        QTest::newRow("camera") << "Camera" << QStringList{"Scatta Foto", "Salva Foto"};
        QTest::newRow("administrators") << "Amministratori/Collaboratori"
                                        << QStringList{"Nuovo", "Carica", "Salva"};
        QTest::newRow("password") << "Inserimento password"
                                  << QStringList{"OK", "Non chiedermela più per questa sessione"};
        QTest::newRow("close") << "Modalità di chiusura" << QStringList{"Chiudi immediatamente"};
        QTest::newRow("options") << "Impostazioni"
                                 << QStringList{"Cambio password", "Password attuale", "Nuova", "Ripeti",
                                                "Configura Email", "Gestione scadenze",
                                                "Disabilitazione automatica alla scadenza",
                                                "Avviso automatico prima della scadenza",
                                                "Abilita scadenza certificato", "Abilita scadenza tesseramento",
                                                "Rientri", "Impostazione delle Fasce orarie",
                                                "Corsi/attività utente", "Aggiungi ->", "Elimina attuale",
                                                "Messaggi utente", "Messaggio nome ditta",
                                                "Carica immagine su dispositivo", "Sincronizza ora", "Database",
                                                "Impostazioni", "Service"};
        QTest::newRow("monitor") << "Monitor" << QStringList{"Apri", "Registra"};
        QTest::newRow("manual entry") << "Registrazione Ingresso" << QStringList{"Registra"};
        QTest::newRow("history") << "Storico Eventi"
                                 << QStringList{"Ricerche semplici", "Utente selezionato", "Evento selezionato",
                                                "Tutti", "Ultimo giorno", "Ultimo mese", "Codice rfid",
                                                "Corso/Attività", "Ricerca avanzata", "Da", "A", "Cerca",
                                                "Elimina duplicati", "Elimina eventi selezionati", "Stampa"};
        QTest::newRow("serial line") << "Configurazione porta di comunicazione" << QStringList{"Salva"};
        QTest::newRow("service") << "Service" << QStringList{};
    }
    void namesAreTheForms()
    {
        QFETCH(QString, window);
        QFETCH(QStringList, names);
        const QString text = manual();
        QVERIFY(!text.isEmpty());
        const QMap<QString, QStringList> forms = formTexts();
        QVERIFY2(forms.contains(window), qPrintable("no window titled " + window));
        // the main window is named by the program's own name only
        if (window != QLatin1String("Kelo"))
            QVERIFY2(manualNames(text, window), qPrintable("the manual does not name the window " + window));
        for (const QString &name : names) {
            QVERIFY2(manualNames(text, name), qPrintable("the manual does not name " + name));
            QVERIFY2(forms.value(window).contains(name), qPrintable(window + " has nothing named " + name));
        }
    }

    // A tab ("scheda") the manual sends the operator to is a tab of a form:
    // the windows are mostly boxes side by side, not tabs.
    void tabsAreTabsOfTheForms()
    {
        QStringList tabs;
        const QDir dir(QStringLiteral(KELO_SOURCE_DIR "/forms"));
        const QRegularExpression tabTitle(
            QStringLiteral("<attribute name=\"title\">\\s*<string[^>]*>([^<]*)</string>"));
        for (const QString &name : dir.entryList({QStringLiteral("*.ui")})) {
            auto found = tabTitle.globalMatch(readText(dir.filePath(name)));
            while (found.hasNext())
                tabs << found.next().captured(1);
        }
        auto named = QRegularExpression(QStringLiteral("[Ss]ched[ae] \"([^\"]+)\"")).globalMatch(manual());
        while (named.hasNext()) {
            const QString tab = named.next().captured(1);
            QVERIFY2(tabs.contains(tab), qPrintable("no form has a tab " + tab));
        }
    }

    // The few texts the program sets itself rather than its forms.
    void namesTheProgramSets_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("name");
        QTest::newRow("restore choice, members") << "app/config/optiondialog.cpp" << "Database Utenti";
        QTest::newRow("restore choice, passages") << "app/config/optiondialog.cpp" << "Database eventi";
        QTest::newRow("tray, window back") << "app/shell/mainwindow.cpp" << "Ripristina";
        QTest::newRow("tray, quit") << "app/shell/mainwindow.cpp" << "Esci";
        QTest::newRow("manual not opened") << "app/shell/mainwindow.cpp" << "Impossibile aprire il manuale";
        QTest::newRow("preview, PDF") << "report/reportengine.cpp" << "Save as PDF";
        QTest::newRow("preview, HTML") << "report/reportengine.cpp" << "Save as HTML";
    }
    void namesTheProgramSets()
    {
        QFETCH(QString, source);
        QFETCH(QString, name);
        QVERIFY2(manualNames(manual(), name), qPrintable("the manual does not name " + name));
        const QString code = readText(QStringLiteral(KELO_SOURCE_DIR "/") + source);
        QVERIFY2(code.contains(QRegularExpression(QStringLiteral("\"&?") + QRegularExpression::escape(name))),
                 qPrintable(source + " does not set " + name));
    }

    // Every character of the manual's text reaches its PDF: no mark meant
    // literally (the stars of "*_backup.*", an underscore, a bracket) is
    // taken by the layout tool for emphasis or markup and dropped.
    void pdfHoldsEveryCharacterOfTheText()
    {
        const QString tool = QStringLiteral(KELO_BINARY_DIR "/tools/kelo-manual");
        QVERIFY2(QFile::exists(tool), qPrintable(tool));
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty(),
                 "poppler-utils missing: run scripts/setup");
        QTemporaryDir out;
        QVERIFY(out.isValid());
        const QString pdf = out.filePath(QStringLiteral("manuale.pdf"));
        // run as the build runs it: Qt's leaks at exit are no failure of the tool
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        QProcess layout;
        layout.setProcessEnvironment(env);
        layout.start(tool, {QStringLiteral(KELO_SOURCE_DIR "/manual/manuale.md"), pdf});
        QVERIFY(layout.waitForFinished(60000));
        QVERIFY2(layout.exitCode() == 0, layout.readAllStandardError().constData());

        const QString expected = readableSource(readText(QStringLiteral(KELO_SOURCE_DIR "/manual/manuale.md")));
        QString error;
        const QString printed = readablePdf(pdf, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(expected.size() > 1000);
        int at = 0;
        while (at < expected.size() && at < printed.size() && expected.at(at) == printed.at(at))
            ++at;
        QVERIFY2(at == expected.size() && at == printed.size(),
                 qPrintable(QStringLiteral("from character %1 the manual says \"%2\", its PDF \"%3\"")
                                .arg(at)
                                .arg(expected.mid(qMax(0, at - 30), 60), printed.mid(qMax(0, at - 30), 60))));
    }
};

QTEST_GUILESS_MAIN(TestManual)
#include "tst_manual.moc"
