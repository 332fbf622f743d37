// Member window: the list, the record form, photo, navigation, keys and the
// run-wide flags.
#include <QtTest>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTextEdit>

#include "members/bookdelegate.h"
#include "members/camera.h"
#include "ui/filedialogs.h"
#include "memberfixture.h"
#include "peopledlgdriver.h"
#include "members/peopledlg.h"
#include "ui/globallinklost.h"
#include "ui/globalpollingsuspended.h"
#include "store/globaldbupdate.h"
#include "store/globalpeopledb.h"

using namespace memberfixture;

// Each slot builds its own Rig with no device, so databases, settings and the message recorder
// start fresh and are torn down when the slot returns. Members are added before the PeopleDlg is
// constructed, since the list is already filled right after construction.
class TestPeopleDlg : public QObject
{
    Q_OBJECT

private:
    // Searches the whole widget tree by object name and logs the name when nothing matches, so a
    // renamed widget is identified in the log. Inside this class this version is chosen over
    // memberfixture::w.
    template <typename T>
    static T *w(PeopleDlg &d, const char *name)
    {
        T *widget = d.findChild<T *>(name);
        if (!widget)
            qWarning() << "no widget" << name;
        return widget;
    }
    static QTableView *table(PeopleDlg &d) { return w<QTableView>(d, "peopleTable"); }
    // Selecting a row in the view is what loads that member into the form.
    static void selectRow(PeopleDlg &d, int row) { table(d)->selectRow(row); }

    // The setup of the member list: a member with five entries and a card
    // that expired yesterday, an administrator and a member in the bin.
    static void addListSetup()
    {
        // Only Bianchi is expected in the list; the administrator and the binned, inactive member
        // are added to show they are left out.
        MemberRow member;
        member.id = 1;
        member.nome = "Giulia";
        member.cognome = "Bianchi";
        member.badge = 1111;
        member.tipo = 1;
        member.tokens = 5;
        member.corso = "Yoga";
        // A card date of yesterday is what later turns outdateEdit_3 red.
        member.tessera = QDate::currentDate().addDays(-1);
        member.sincronizzato = 1;
        addMember(member);
        MemberRow admin;
        admin.id = 2;
        admin.cognome = "Capo";
        admin.badge = 2222;
        admin.superUtente = 1;
        addMember(admin);
        MemberRow binned;
        binned.id = 3;
        binned.cognome = "Cestinato";
        binned.badge = 3333;
        binned.duplicato = 1;
        binned.attivo = 0;
        addMember(binned);
    }

    // One member of each kind of subscription, by its surname: "Data"
    // (until a date), "Ingressi" (by entries, 4 left), "Giornaliero" (daily).
    static void addOneOfEachKind()
    {
        // Member ids 1 to 3 and badges 1000 to 1002, with tipo 0, 1 and 2 in the order of the
        // surnames. member() marks each one as synchronised.
        const QStringList surnames = {"Data", "Ingressi", "Giornaliero"};
        for (int tipo = 0; tipo < 3; ++tipo) {
            MemberRow m = member(tipo + 1, surnames[tipo], 1000 + tipo);
            m.tipo = tipo;
            m.tokens = 4;
            addMember(m);
        }
    }

private slots:
    void initTestCase() { initMemberTests(); }

    void listShowsOnlyMembersWithTheirColumns()
    {
        Rig rig(false);
        addListSetup();
        PeopleDlg dialog;
        QCOMPARE(dialog.tableModel()->rowCount(), 1);
        QCOMPARE(dialog.tableModel()->record(0).value("Cognome").toString(), QStringLiteral("Bianchi"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Utenti"));

        QHeaderView *header = table(dialog)->horizontalHeader();
        QStringList visible;
        // Walks the visual positions and maps each to its logical column, so the expected list
        // follows the order on screen, not the model order.
        for (int visual = 0; visual < header->count(); ++visual) {
            const int logical = header->logicalIndex(visual);
            if (!header->isSectionHidden(logical))
                visible << dialog.tableModel()->headerData(logical, Qt::Horizontal).toString();
        }
        QCOMPARE(visible, (QStringList{"Nome", "Cognome", "Attivo", "Corso", "Sincronizzato"}));
        // Logical column 3 keeps its header even though it is not among the visible ones.
        QCOMPARE(dialog.tableModel()->headerData(3, Qt::Horizontal).toString(), QStringLiteral("Data iscrizione"));
        QVERIFY(dynamic_cast<BookDelegate *>(table(dialog)->itemDelegate()));
        QCOMPARE(table(dialog)->editTriggers(), QAbstractItemView::NoEditTriggers);
        QVERIFY(rig.boxes.boxes.isEmpty());
    }

    void flagColumnsOpenNoEditor()
    {
        Rig rig(false);
        addListSetup();
        PeopleDlg dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTableView *view = table(dialog);
        // Two flag columns and column 0 are each double-clicked in row 0, and none may open an
        // editor.
        for (int column : {BookDelegate::SyncedColumn, BookDelegate::ActiveColumn, 0}) {
            const QRect cell = view->visualRect(dialog.tableModel()->index(0, column));
            QVERIFY(cell.isValid());
            QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
            // an open editor would be a child widget of the viewport
            QVERIFY(view->viewport()->findChildren<QWidget *>().isEmpty());
        }
        // A double click on the synced flag must not have changed the stored value.
        QCOMPARE(dialog.tableModel()->record(0).value("Sincronizzato").toInt(), 1);
    }

    void selectingTheRowFillsTheForm()
    {
        Rig rig(false);
        addListSetup();
        PeopleDlg dialog;
        selectRow(dialog, 0);
        QCOMPARE(w<QLineEdit>(dialog, "nameEdit")->text(), QStringLiteral("Giulia"));
        QCOMPARE(w<QLineEdit>(dialog, "rfidEdit")->text(), QStringLiteral("1111"));
        QCOMPARE(w<QLineEdit>(dialog, "idEdit")->text(), QStringLiteral("1"));
        // Index 1 matches tipo 1, a subscription by entries: tokens are shown and the expiry date
        // outdateEdit is hidden.
        QCOMPARE(w<QComboBox>(dialog, "abboBox")->currentIndex(), 1);
        QCOMPARE(w<QSpinBox>(dialog, "spinTokens")->value(), 5);
        QVERIFY(!w<QSpinBox>(dialog, "spinTokens")->isHidden());
        QVERIFY(w<QDateEdit>(dialog, "outdateEdit")->isHidden());
        QVERIFY(!w<QDateEdit>(dialog, "outdateEdit_2")->isHidden());
        QVERIFY(!w<QDateEdit>(dialog, "outdateEdit_3")->isHidden());
        // Only the card date is in the past, so outdateEdit_3 is red, while outdateEdit_2, six
        // months ahead, stays black.
        QCOMPARE(w<QDateEdit>(dialog, "outdateEdit_3")->styleSheet(), QStringLiteral("color: red"));
        QCOMPARE(w<QDateEdit>(dialog, "outdateEdit_2")->styleSheet(), QStringLiteral("color: black"));
        QCOMPARE(w<QComboBox>(dialog, "courseBox")->currentText(), QStringLiteral("Yoga"));
        QVERIFY(w<QCheckBox>(dialog, "checkBoxActive")->isChecked());
        QVERIFY(w<QComboBox>(dialog, "abboBox")->isEnabled());
    }

    void subscriptionTypeDrivesTheWidgets_data()
    {
        QTest::addColumn<int>("tipo");
        QTest::addColumn<bool>("tokens");
        QTest::addColumn<bool>("expiry");
        QTest::addColumn<bool>("otherDates");
        QTest::addColumn<bool>("editable");
        // Columns read: tipo, tokens shown, expiry shown, other dates shown, type and active state
        // editable. Daily members show only an expiry and have both the type and the active box
        // disabled.
        QTest::newRow("by date") << 0 << false << true << true << true;
        QTest::newRow("by entries") << 1 << true << false << true << true;
        QTest::newRow("daily") << 2 << false << true << false << false;
    }
    void subscriptionTypeDrivesTheWidgets()
    {
        QFETCH(int, tipo);
        QFETCH(bool, tokens);
        QFETCH(bool, expiry);
        QFETCH(bool, otherDates);
        QFETCH(bool, editable);
        Rig rig(false);
        MemberRow m;
        m.tipo = tipo;
        m.tokens = 3;
        addMember(m);
        PeopleDlg dialog;
        selectRow(dialog, 0);
        QCOMPARE(!w<QSpinBox>(dialog, "spinTokens")->isHidden(), tokens);
        QCOMPARE(!w<QLabel>(dialog, "label_ing")->isHidden(), tokens);
        QCOMPARE(!w<QDateEdit>(dialog, "outdateEdit")->isHidden(), expiry);
        QCOMPARE(!w<QDateEdit>(dialog, "outdateEdit_2")->isHidden(), otherDates);
        QCOMPARE(!w<QLabel>(dialog, "label_scad_3")->isHidden(), otherDates);
        QCOMPARE(w<QComboBox>(dialog, "abboBox")->isEnabled(), editable);
        QCOMPARE(w<QCheckBox>(dialog, "checkBoxActive")->isEnabled(), editable);
    }

    // Every button keeps its place whatever the form shows: an empty form,
    // each kind of subscription, a status message on several lines. A click
    // aimed at one button never lands on another.
    void buttonsStayInPlace_data()
    {
        QTest::addColumn<QString>("surname");
        QTest::addColumn<QString>("status");
        QTest::newRow("by date") << "Data" << QString();
        QTest::newRow("by entries") << "Ingressi" << QString();
        QTest::newRow("daily") << "Giornaliero" << QString();
        // the longest texts of the status line
        QTest::newRow("refused member")
            << "Data"
            << QString::fromUtf8("Il dispositivo ha rifiutato l'utente Maria Antonietta Bianchi Sforza Visconti "
                                 "(numero 1234): resta non sincronizzato");
        QTest::newRow("save note")
            << "Ingressi"
            << QString::fromUtf8("Utente ricevuto dal dispositivo. Salvato il valore inserito per ingressi, stato "
                                 "attivo, messaggio, scadenza, cambiato nel frattempo da un passaggio");
    }
    void buttonsStayInPlace()
    {
        QFETCH(QString, surname);
        QFETCH(QString, status);
        Rig rig(false);
        addOneOfEachKind();
        PeopleDlg dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Records each push button visible in the dialog itself as a rectangle in dialog
        // coordinates, skipping buttons that belong to other top-level windows.
        const auto places = [&dialog] {
            QMap<QString, QRect> map;
            for (QPushButton *b : dialog.findChildren<QPushButton *>()) {
                if (b->isVisibleTo(&dialog) && b->window() == &dialog)
                    map.insert(b->objectName(), QRect(b->mapTo(&dialog, QPoint(0, 0)), b->size()));
            }
            return map;
        };
        // the empty form of a new member
        w<QPushButton>(dialog, "newButton")->click();
        // Lets pending layout changes apply before any geometry is read.
        QCoreApplication::processEvents();
        const QMap<QString, QRect> empty = places();
        QVERIFY(empty.contains("newButton") && empty.contains("submitButton") && empty.contains("closeButton"));

        QAbstractItemModel *list = table(dialog)->model();
        int row = -1;
        // Finds the row by the text in column 1 of the view's model. row stays -1 if no member
        // matches, which fails the check below.
        for (int r = 0; r < list->rowCount(); ++r) {
            if (list->index(r, 1).data().toString() == surname)
                row = r;
        }
        QVERIFY(row >= 0);
        selectRow(dialog, row);
        if (!status.isEmpty())
            w<QLabel>(dialog, "labelIndex")->setText(status);
        QCoreApplication::processEvents();
        const QMap<QString, QRect> shown = places();
        // The same buttons must be visible, each at the same rectangle.
        QCOMPARE(shown.keys(), empty.keys());
        for (const QString &name : empty.keys())
            QVERIFY2(shown[name] == empty[name], qPrintable(QStringLiteral("%1 moved from %2,%3 to %4,%5")
                                                             .arg(name)
                                                             .arg(empty[name].x())
                                                             .arg(empty[name].y())
                                                             .arg(shown[name].x())
                                                             .arg(shown[name].y())));
        // a long message is read whole
        QLabel *label = w<QLabel>(dialog, "labelIndex");
        // heightForWidth gives the height the wrapped text needs at the label's current width; any
        // less would cut the message.
        QVERIFY2(label->height() >= label->heightForWidth(label->width()),
                 qPrintable(QStringLiteral("%1 pixels high, %2 needed").arg(label->height())
                                .arg(label->heightForWidth(label->width()))));
    }

    // No label or field of the form lies over another: on the empty form
    // (at the opening with no member, and at "Nuovo utente") and for each
    // kind of subscription. The entries and the expiry date share a row of
    // the form, and only the one the subscription uses may be drawn there.
    void formFieldsNeverOverlap_data()
    {
        QTest::addColumn<QString>("shown");
        QTest::newRow("opening with no member") << "none";
        QTest::newRow("new member") << "new";
        QTest::newRow("new member with no member") << "none,new";
        QTest::newRow("new daily member") << "daily";
        QTest::newRow("by date") << "Data";
        QTest::newRow("by entries") << "Ingressi";
        QTest::newRow("daily") << "Giornaliero";
        QTest::newRow("by date, then new member") << "Data,new";
        QTest::newRow("by entries, then new member") << "Ingressi,new";
    }
    void formFieldsNeverOverlap()
    {
        QFETCH(QString, shown);
        Rig rig(false);
        // Rows starting with "none" open the dialog on an empty database.
        if (!shown.startsWith(QLatin1String("none")))
            addOneOfEachKind();
        PeopleDlg dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Steps run left to right: "new" clicks the new-member button, "daily" clicks the
        // daily-member button, and any other word selects the member with that surname.
        for (const QString &step : shown.split(QLatin1Char(','))) {
            if (step == QLatin1String("new")) {
                w<QPushButton>(dialog, "newButton")->click();
            } else if (step == QLatin1String("daily")) {
                answerBadgeEntry(QString()); // the badge question, left unanswered
                w<QPushButton>(dialog, "dailyUserButton")->click();
            } else if (step != QLatin1String("none")) {
                int row = -1;
                for (int r = 0; r < dialog.tableModel()->rowCount(); ++r) {
                    if (dialog.tableModel()->record(r).value("Cognome").toString() == step)
                        row = r;
                }
                QVERIFY(row >= 0);
                selectRow(dialog, row);
            }
        }
        QCoreApplication::processEvents();
        QWidget *form = w<QWidget>(dialog, "groupBox_3");
        QVERIFY(form);
        QList<QWidget *> drawn;
        // Only direct children of the form group are compared, so widgets inside an inner
        // container are represented by that container.
        for (QWidget *field : form->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
            // Hidden widgets and separate windows are skipped; only what is drawn inside the form
            // counts.
            if (field->isVisibleTo(&dialog) && !field->isWindow())
                drawn << field;
        }
        // The lower bound keeps the test from passing when the search finds almost nothing.
        QVERIFY(drawn.size() >= 8);
        // Every pair is compared once, so 10 widgets give 45 checks.
        for (int i = 0; i < drawn.size(); ++i) {
            for (int j = i + 1; j < drawn.size(); ++j) {
                QVERIFY2(!drawn[i]->geometry().intersects(drawn[j]->geometry()),
                         qPrintable(QStringLiteral("%1 lies over %2").arg(drawn[i]->objectName(),
                                                                          drawn[j]->objectName())));
            }
        }
        // the row of the subscription shows one label and its field
        const bool entries = !w<QSpinBox>(dialog, "spinTokens")->isHidden();
        // Exactly one of label_ing and label_scad is visible, matching whether the tokens field
        // is.
        QCOMPARE(!w<QLabel>(dialog, "label_ing")->isHidden(), entries);
        QCOMPARE(!w<QLabel>(dialog, "label_scad")->isHidden(), !entries);
        QCOMPARE(!w<QDateEdit>(dialog, "outdateEdit")->isHidden(), !entries);
    }

    // A badge another member holds is refused with a text that names the
    // button the members window has.
    void takenBadgeNamesTheFullSendButton()
    {
        Rig rig(false);
        // An existing member already holds badge 4321, and the new member typed below reuses it.
        addMember(member(1, "Rossi", 4321));
        PeopleDlg dialog;
        w<QPushButton>(dialog, "newButton")->click();
        w<QLineEdit>(dialog, "nameEdit")->setText("Paolo");
        w<QLineEdit>(dialog, "surnameEdit")->setText("Verdi");
        w<QLineEdit>(dialog, "rfidEdit")->setText("4321");
        w<QPushButton>(dialog, "submitButton")->click();
        // Exactly one critical box appears, and its text must name a button the window really
        // shows.
        QCOMPARE(rig.boxes.boxes.size(), 1);
        QCOMPARE(rig.boxes.boxes[0].icon, MessageBox::Critical);
        QCOMPARE(rig.boxes.boxes[0].title, QStringLiteral("Errore"));
        QCOMPARE(rig.boxes.boxes[0].text,
                 QString::fromUtf8("Codice Rfid già presente, impossibile procedere. Si prega di utilizzare un "
                                   "altro codice. Qualora il codice appartenesse ad un utente cestinato sarà "
                                   "possibile utilizzarlo solo dopo aver allineato il database sulla periferica "
                                   "Kelo, tramite il tasto \"Sincronizza tutto\""));
        QVERIFY(w<QPushButton>(dialog, "sendAllButton")->text().contains("Sincronizza tutto"));
    }

    void expiryColourTurnsRedTheDayAfter_data()
    {
        QTest::addColumn<int>("daysFromToday");
        QTest::addColumn<QString>("style");
        // The expiry date is still black on its own day and turns red only once that day has
        // passed.
        QTest::newRow("today") << 0 << "color: black";
        QTest::newRow("yesterday") << -1 << "color: red";
        QTest::newRow("tomorrow") << 1 << "color: black";
    }
    void expiryColourTurnsRedTheDayAfter()
    {
        QFETCH(int, daysFromToday);
        QFETCH(QString, style);
        Rig rig(false);
        MemberRow m;
        // addMember stores the expiry at 00:01 of this date.
        m.scadenza = QDate::currentDate().addDays(daysFromToday);
        addMember(m);
        PeopleDlg dialog;
        selectRow(dialog, 0);
        QCOMPARE(w<QDateEdit>(dialog, "outdateEdit")->styleSheet(), style);
    }

    void returnIsSwallowedAndEscapeCloses()
    {
        Rig rig(false);
        addListSetup();
        PeopleDlg dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QSignalSpy finished(&dialog, &QDialog::finished);
        // Return and Enter go to an edit field, the search field and the list; none of them may
        // close the dialog or raise a box.
        for (const char *name : {"nameEdit", "searchEdit", "peopleTable"}) {
            QWidget *target = dialog.findChild<QWidget *>(name);
            target->setFocus();
            QTest::keyClick(target, Qt::Key_Return);
            QTest::keyClick(target, Qt::Key_Enter);
        }
        QVERIFY(dialog.isVisible());
        QCOMPARE(finished.count(), 0);
        QVERIFY(rig.boxes.boxes.isEmpty());
        // Escape on its own closes the dialog, with the Rejected result.
        QTest::keyClick(w<QLineEdit>(dialog, "nameEdit"), Qt::Key_Escape);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }

    void navigationMovesThroughTheList()
    {
        Rig rig(false);
        for (int i = 0; i < 3; ++i) {
            MemberRow m;
            // Ids 0 to 2 and badges 100 to 102; the checks below rely on the list showing Socio0,
            // Socio1, Socio2 in that order.
            m.id = i;
            m.badge = 100 + i;
            m.cognome = QStringLiteral("Socio%1").arg(i);
            addMember(m);
        }
        PeopleDlg dialog;
        auto surname = [&] { return w<QLineEdit>(dialog, "surnameEdit")->text(); };
        w<QPushButton>(dialog, "lastButton")->click();
        QCOMPARE(surname(), QStringLiteral("Socio2"));
        w<QPushButton>(dialog, "nextButton")->click(); // already last
        QCOMPARE(surname(), QStringLiteral("Socio2"));
        w<QPushButton>(dialog, "precButton")->click();
        QCOMPARE(surname(), QStringLiteral("Socio1"));
        w<QPushButton>(dialog, "firstButton")->click();
        QCOMPARE(surname(), QStringLiteral("Socio0"));
        w<QPushButton>(dialog, "precButton")->click(); // already first
        QCOMPARE(surname(), QStringLiteral("Socio0"));
        w<QPushButton>(dialog, "nextButton")->click();
        QCOMPARE(surname(), QStringLiteral("Socio1"));
    }

    void emptyListDisablesSave()
    {
        Rig rig(false);
        PeopleDlg dialog;
        QCOMPARE(dialog.tableModel()->rowCount(), 0);
        // With no member in the list there is nothing to save.
        QVERIFY(!w<QPushButton>(dialog, "submitButton")->isEnabled());
        w<QPushButton>(dialog, "newButton")->click();
        QVERIFY(w<QPushButton>(dialog, "submitButton")->isEnabled());
        // A new member in an empty database gets number 1, birth date 1 January 1980, today as
        // start date and a card date one month ahead.
        QCOMPARE(w<QLineEdit>(dialog, "idEdit")->text(), QStringLiteral("1"));
        QCOMPARE(w<QDateEdit>(dialog, "birthdateEdit")->date(), QDate(1980, 1, 1));
        QCOMPARE(w<QDateEdit>(dialog, "indateEdit")->date(), QDate::currentDate());
        QCOMPARE(w<QDateEdit>(dialog, "outdateEdit_3")->date(), QDate::currentDate().addMonths(1));
        // A new member can have a badge read but not changed.
        QVERIFY(w<QPushButton>(dialog, "loadkeyButton")->isEnabled());
        QVERIFY(!w<QPushButton>(dialog, "changekeyButton")->isEnabled());
    }

    void photoFromFileAndCamera()
    {
        Rig rig(false);
        MemberRow m;
        // A Windows-style path to a file that does not exist leaves the picture empty.
        m.foto = QDir::currentPath() + "\\nessuna.png";
        addMember(m);
        // This 40 by 30 picture, saved in the working directory, is what the stub file dialog
        // returns.
        SyntheticCameraBackend::picture(QSize(40, 30)).save("scelta.png");
        // The handler answers only the image filter and returns an empty path for anything else.
        // The previous handler is put back right after the click.
        auto previous = FileDialogs::setHandler([](const FileDialogs::Request &r) {
            return r.filter == "Images (*.png *.xpm *.jpg)" ? QDir::currentPath() + "/scelta.png" : QString();
        });
        PeopleDlg dialog;
        selectRow(dialog, 0);
        QVERIFY(w<QLabel>(dialog, "piclabel")->pixmap(Qt::ReturnByValue).isNull()); // unreadable path
        w<QPushButton>(dialog, "browseButton")->click();
        FileDialogs::setHandler(previous);
        QCOMPARE(w<QLineEdit>(dialog, "pathEdit")->text(), QDir::currentPath() + "/scelta.png");
        QCOMPARE(w<QLabel>(dialog, "piclabel")->pixmap(Qt::ReturnByValue).size(), QSize(40, 30));

        // There is no camera window before startCam. After a capture, the image it saves becomes
        // the member photo, 480 by 480.
        QVERIFY(!dialog.cameraWindow());
        dialog.startCam();
        w<QPushButton>(dialog, "captureButton")->click();
        QVERIFY(dialog.cameraWindow()->isVisible());
        dialog.cameraWindow()->takeImage();
        dialog.cameraWindow()->saveImage();
        // The saved image goes to foto/Img_1.jpg under the working directory.
        QCOMPARE(w<QLineEdit>(dialog, "pathEdit")->text(), QDir::currentPath() + "/foto/Img_1.jpg");
        QCOMPARE(w<QLabel>(dialog, "piclabel")->pixmap(Qt::ReturnByValue).size(), QSize(480, 480));
    }

    void offlineTextAndPollingFlag()
    {
        Rig rig(false);
        // linkLost is set before the dialog is built, and the offline text is already there right
        // after construction.
        linkLost = true;
        {
            PeopleDlg dialog;
            QCOMPARE(w<QLabel>(dialog, "labelIndex")->text(),
                     QString::fromUtf8("Modalità non in linea, le modifiche al database saranno salvate sulla periferica al ritorno della linea"));
            // pollingSuspended is set while the dialog exists, so the check below shows that its
            // destructor clears it.
            pollingSuspended = true;
        }
        linkLost = false;
        QVERIFY(!pollingSuspended); // the destructor lets the poll run again
        // Back online, the status label shows just a dash.
        PeopleDlg online;
        QCOMPARE(w<QLabel>(online, "labelIndex")->text(), QStringLiteral("-"));
    }

    void unreadableTableIsReported()
    {
        Rig rig(false);
        // Dropping Persone makes the dialog's table fail to load.
        peopleDb.open();
        {
            QSqlQuery q(peopleDb);
            QVERIFY(q.exec("DROP TABLE Persone"));
        }
        peopleDb.close();
        {
            PeopleDlg dialog;
            // A single box reports the failure, and the window still opens.
            QCOMPARE(rig.boxes.boxes.size(), 1);
            QCOMPARE(rig.boxes.boxes[0].title, QStringLiteral("Unable to initialize Database"));
            QVERIFY(rig.boxes.boxes[0].text.startsWith("Error initializing database: "));
            w<QPushButton>(dialog, "nextButton")->click(); // unconnected: nothing happens
        }
        // Even after a failed load, destroying the window resumes polling.
        QVERIFY(!pollingSuspended);
    }

    void closeRequestAnnouncesItself()
    {
        Rig rig(false);
        PeopleDlg dialog;
        dialog.show();
        // Closing emits dialogIsClosing once and asks for no confirmation.
        QSignalSpy closing(&dialog, &PeopleDlg::dialogIsClosing);
        QVERIFY(dialog.close());
        QCOMPARE(closing.count(), 1);
        QVERIFY(rig.boxes.boxes.isEmpty());
    }

    void bandsAndMessagesComeFromTheSettings()
    {
        Rig rig(false);
        // The settings are written after the Rig loaded them, so loadSettings is called again
        // before the dialog reads them.
        setSetting("Shift/weekDesc0", "Mattina");
        setSetting("Shift/week0used", 1);
        setSetting("Shift/weekDesc1", "Sera");
        setSetting("Shift/week1used", 0);
        dbUpdate.loadSettings();
        PeopleDlg dialog;
        // Band 0 is in use, so its box is enabled with the band's description as text; band 1 is
        // not in use, so its box is disabled.
        QCOMPARE(w<QCheckBox>(dialog, "checkBox_1f")->text(), QStringLiteral("Mattina"));
        QVERIFY(w<QCheckBox>(dialog, "checkBox_1f")->isEnabled());
        QCOMPARE(w<QCheckBox>(dialog, "checkBox_2f")->text(), QStringLiteral("Sera"));
        QVERIFY(!w<QCheckBox>(dialog, "checkBox_2f")->isEnabled());
        // Three subscription kinds, the eighth filter criterion for daily members, and an empty
        // last course entry.
        QCOMPARE(w<QComboBox>(dialog, "abboBox")->count(), 3);
        QCOMPARE(w<QComboBox>(dialog, "comboCriterio")->itemText(7), QStringLiteral("Giornalieri"));
        QCOMPARE(w<QComboBox>(dialog, "courseBox")->itemText(w<QComboBox>(dialog, "courseBox")->count() - 1), QString());
    }
};

// QTEST_MAIN creates the QApplication that the widgets need.
QTEST_MAIN(TestPeopleDlg)
#include "tst_peopledlg.moc"
