// Badge entry dialog and the member table's delegate.
#include <QtTest>

#include <QItemDelegate>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>

#include "members/bookdelegate.h"
#include "ui/rfiddialog.h"

// A table view that tells whether an editor is open.
class EditWatchView : public QTableView
{
public:
    // QAbstractItemView::state() is protected, so the subclass exposes it; the view stays in
    // EditingState for as long as an editor is open on a cell.
    bool editing() const { return state() == QAbstractItemView::EditingState; }
};

// Each test with a _data companion runs once per row, fetching that row's columns with QFETCH.
class TestBadgeEntry : public QObject
{
    Q_OBJECT

private:
    // Looks the field up by its object name; the result is null when the dialog has no such child,
    // which the tests check with QVERIFY before using it.
    static QLineEdit *field(RfidDialog &dialog) { return dialog.findChild<QLineEdit *>("rfidEdit"); }

    // A model wide enough to hold both flag columns.
    static QStandardItemModel *memberModel(QObject *parent)
    {
        // Twenty columns, so that index 13 and index 19, which the rows call Attivo and
        // Sincronizzato, exist; the model is parented to the test object, and each test makes a
        // new one.
        auto *model = new QStandardItemModel(1, 20, parent);
        return model;
    }

    static QImage render(BookDelegate &delegate, const QModelIndex &index, QStyle::State state,
                         QRect rect = QRect(0, 0, 80, 40))
    {
        // The image is sized from the rect's width and height, not its position, plus one pixel
        // each way; the white fill means any pixel the delegate leaves untouched reads back as
        // white.
        QImage image(rect.width() + 1, rect.height() + 1, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QStyleOptionViewItem option;
        option.rect = rect;
        option.state = state;
        // Each palette role gets its own colour, so a pixel read back shows which group and role
        // painted it: Active and Inactive highlight, and Mid for the grid lines.
        option.palette.setColor(QPalette::Active, QPalette::Highlight, QColor(10, 20, 200));
        option.palette.setColor(QPalette::Inactive, QPalette::Highlight, QColor(150, 150, 150));
        option.palette.setColor(QPalette::Mid, QColor(1, 2, 3));
        QPainter painter(&image);
        delegate.paint(&painter, option, index);
        return image;
    }

private slots:
    // Registers the compiled resources, so that the ":/" icon paths load in flagCellsShowIcons.
    void initTestCase() { Q_INIT_RESOURCE(kelo); }

    void closingReturnsTheFieldAsTyped_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("closeKey"); // 0: the Chiudi button
        QTest::newRow("nothing, Chiudi") << QString() << 0;
        QTest::newRow("nothing, Escape") << QString() << int(Qt::Key_Escape);
        QTest::newRow("reader, Enter") << QStringLiteral("0012345678") << int(Qt::Key_Return);
        QTest::newRow("typed, Escape") << QStringLiteral("42") << int(Qt::Key_Escape);
        QTest::newRow("blanks kept") << QStringLiteral(" 42 ") << int(Qt::Key_Enter);
        QTest::newRow("typed, Chiudi") << QStringLiteral("777") << 0;
    }
    // Whatever way the dialog is closed, Escape included, it must hide, and code() must return the
    // text exactly as typed, blanks and leading zeros kept.
    void closingReturnsTheFieldAsTyped()
    {
        QFETCH(QString, typed);
        QFETCH(int, closeKey);
        RfidDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        dialog.activateWindow();
        QLineEdit *edit = field(dialog);
        QVERIFY(edit);
        // The reader types into whatever has the focus: it must be the field.
        QCOMPARE(dialog.focusWidget(), edit);
        // Types into whatever has the focus, as a badge reader would, rather than into the field
        // found by name.
        QTest::keyClicks(dialog.focusWidget(), typed);
        if (closeKey == 0)
            dialog.findChild<QPushButton *>("newButton_2")->click();
        else
            QTest::keyClick(edit, Qt::Key(closeKey));
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.code(), typed);
    }

    void flagCellsShowIcons_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("ok");
        QTest::newRow("Attivo 1") << 13 << QVariant(1) << true;
        QTest::newRow("Attivo 0") << 13 << QVariant(0) << false;
        QTest::newRow("Attivo 2") << 13 << QVariant(2) << true;
        QTest::newRow("Attivo empty") << 13 << QVariant(QString()) << false;
        QTest::newRow("Attivo text") << 13 << QVariant(QStringLiteral("si")) << false;
        QTest::newRow("Sincronizzato 1") << 19 << QVariant(1) << true;
        QTest::newRow("Sincronizzato 0") << 19 << QVariant(0) << false;
    }
    // Any nonzero integer shows the ok icon; 0, an empty string and non-numeric text show the ko
    // icon.
    void flagCellsShowIcons()
    {
        QFETCH(int, column);
        QFETCH(QVariant, value);
        QFETCH(bool, ok);
        QStandardItemModel *model = memberModel(this);
        model->setData(model->index(0, column), value);
        BookDelegate delegate;
        const QRect cell(5, 3, 80, 40);
        const QImage image = render(delegate, model->index(0, column), QStyle::State_Enabled, cell);

        const QImage okIcon(":/new/res/images/ok.png");
        const QImage koIcon(":/new/res/images/ko.png");
        QVERIFY(!okIcon.isNull() && !koIcon.isNull());
        const QImage &icon = ok ? okIcon : koIcon;
        // The icon is expected 10 pixels into the cell for column 13 and 25 for column 19, and
        // centred vertically: for cell y 3 and height 40 with a 32-pixel icon, y = 3 + 20 - 16 =
        // 7.
        const int x = cell.x() + (column == 19 ? 25 : 10);
        const int y = cell.y() + cell.height() / 2 - okIcon.height() / 2;
        // The icon's centre pixel lands where the icon's top-left is placed.
        QCOMPARE(image.pixelColor(x + 16, y + 16), icon.pixelColor(16, 16));
        // No text is drawn: the cell's left part stays white.
        QCOMPARE(image.pixelColor(cell.x() + 2, cell.y() + 2), QColor(Qt::white));
    }

    void selectedFlagCellsUseTheHighlightOfTheirGroup_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QColor>("background");
        // The Active bit alone picks the palette group: with it, the Active highlight is expected;
        // without it, the Inactive one.
        const int selected = QStyle::State_Selected | QStyle::State_Enabled;
        QTest::newRow("active window") << (selected | QStyle::State_Active) << QColor(10, 20, 200);
        QTest::newRow("inactive window") << selected << QColor(150, 150, 150);
        QTest::newRow("not selected") << int(QStyle::State_Enabled | QStyle::State_Active)
                                      << QColor(Qt::white);
    }
    void selectedFlagCellsUseTheHighlightOfTheirGroup()
    {
        QFETCH(int, state);
        QFETCH(QColor, background);
        QStandardItemModel *model = memberModel(this);
        model->setData(model->index(0, 13), 1);
        BookDelegate delegate;
        const QImage image = render(delegate, model->index(0, 13), QStyle::State(state));
        // Pixel (2,2) lies inside the cell and away from the grid lines drawn along its right and
        // bottom edges.
        QCOMPARE(image.pixelColor(2, 2), background);
    }

    void everyCellHasGridLines_data()
    {
        QTest::addColumn<int>("column");
        QTest::newRow("plain column") << 2;
        QTest::newRow("Attivo") << 13;
        QTest::newRow("Sincronizzato") << 19;
    }
    void everyCellHasGridLines()
    {
        QFETCH(int, column);
        QStandardItemModel *model = memberModel(this);
        model->setData(model->index(0, column), 1);
        BookDelegate delegate;
        const QRect cell(0, 0, 80, 40);
        const QImage image = render(delegate, model->index(0, column), QStyle::State_Enabled, cell);
        const QColor mid(1, 2, 3);
        // The Mid colour is expected along the bottom row and the right column; the white pixel
        // one to the left of the right edge shows the vertical line is a single pixel wide.
        QCOMPARE(image.pixelColor(cell.left() + 1, cell.bottom()), mid);
        QCOMPARE(image.pixelColor(cell.right(), cell.top() + 1), mid);
        QCOMPARE(image.pixelColor(cell.right() - 1, cell.top() + 1), QColor(Qt::white));
    }

    void sizeHintGrowsByOnePixel()
    {
        QStandardItemModel *model = memberModel(this);
        model->setData(model->index(0, 2), QStringLiteral("Rossi"));
        BookDelegate delegate;
        QItemDelegate plain; // the standard painting the delegate builds on
        QStyleOptionViewItem option;
        const QModelIndex index = model->index(0, 2);
        // Expected exactly one pixel wider and one pixel taller than QItemDelegate's hint for the
        // same option and index.
        QCOMPARE(delegate.sizeHint(option, index), plain.sizeHint(option, index) + QSize(1, 1));
    }

    void syncedFlagIsNeverEditedFromTheTable()
    {
        QStandardItemModel *model = memberModel(this);
        // Every cell gets a value, so column 19 holds a set flag and column 2 holds something an
        // editor could open on.
        for (int c = 0; c < 20; ++c)
            model->setData(model->index(0, c), 1);
        EditWatchView view;
        view.setModel(model);
        view.setItemDelegate(new BookDelegate(&view));
        view.setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::AnyKeyPressed);
        // The view is wide enough, and scrollTo brings column 19 into view, so that visualRect
        // gives a point inside that cell for the clicks.
        view.resize(1200, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        const QModelIndex synced = model->index(0, 19);
        view.scrollTo(synced);
        const QPoint centre = view.visualRect(synced).center();
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, centre);
        QCOMPARE(view.currentIndex(), synced); // a click still selects
        // A double click and a key press are both edit triggers set above; neither may open an
        // editor on column 19, and the stored value must stay 1.
        QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, centre);
        QTest::keyClick(view.viewport(), Qt::Key_5);
        QVERIFY(!view.editing());
        QCOMPARE(model->data(synced).toInt(), 1);

        // Other columns still edit normally.
        const QModelIndex name = model->index(0, 2);
        view.setCurrentIndex(name);
        // The same key press on column 2 opens an editor, which shows that the triggers work and
        // that refusing to edit comes from the delegate's handling of column 19.
        QTest::keyClick(view.viewport(), Qt::Key_5);
        QVERIFY(view.editing());
    }
};

QTEST_MAIN(TestBadgeEntry)
#include "tst_badgeentry.moc"
