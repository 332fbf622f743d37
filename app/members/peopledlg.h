#ifndef PEOPLEDLG_H
#define PEOPLEDLG_H

#include "store/storeresult.h"
#include "store/memberstore.h"
#include "store/subscription.h"
#include "store/membertablemodel.h"
#include "sync/membersender.h"

#include <QDialog>
#include <QMessageBox>
#include <QPixmap>
#include <QSet>
#include <QHash>
#include <QSqlRecord>
#include <QSqlTableModel>
#include <QString>
#include <QVariantList>

class Camera;
class QTimer;

namespace Ui {
class PeopleDlg;
}

// The member register: the member list beside a record form with the
// member's subscription, time bands, device message and photo. It saves
// members with their subscriptions, moves them to the recycle bin and back,
// gives them badges, sends them to the device one at a time (reply kind 2)
// or rewrites the device's whole member table, and prepares e-mail drafts.
class PeopleDlg : public QDialog
{
    Q_OBJECT

public:
    static constexpr int CameraDelayMs = 200;
    // How often the window reads the line's state again.
    static constexpr int LineWatchMs = 1000;
    // lines the status line always has room for
    static constexpr int StatusLines = 4;
    // Rows measured when the list's columns are fitted to their contents:
    // the rows in view and those about them, never the whole register.
    static constexpr int FittedRows = 100;

    explicit PeopleDlg(QWidget *parent = nullptr);
    ~PeopleDlg() override;

    // State seen by the tests and the main window.
    static bool isSendingAll();
    // Something of the register still waits for the device.
    bool isAwaitingAck() const { return MemberSender::instance()->waiting(); }
    bool isBinShown() const { return binShown; }
    QString filter() const { return currentFilter; }
    MemberTableModel *tableModel() const { return model; }
    Camera *cameraWindow() const { return camera; }
    // The form holds changes the operator has not saved.
    bool hasUnsavedEdits() const { return formEdited; }

public slots:
    void setThingsFromDB();
    void SetPic();
    void browse();
    void startCam();
    void capture();
    void slot_picCaptured(QString path);
    void checkUser(bool active);
    void checkifUser();
    void SetMessage(int index);
    void SetAbbo(int index);
    void firstRecord();
    void lastRecord();
    void nextRecord();
    void previousRecord();
    void slot_UpdateViewOnpeople();
    void slot_sortByColumn(int column);

    void submit();
    void new_record();
    void setDailyUser();
    void setDaily();
    void checkTokens();

    void read();
    void SearchKey();
    void changekey();

    void send();
    void sendActive(int superUser);
    bool cleanAll();
    void sendAllUsers();
    void OnCloseDialog();
    void sendAll();
    void sendAllTimer();

    void email();
    void emailBirth();

    void Search();
    void All();
    void toggleBin();
    void unDelete();
    void deleteRow();
    void deleteDailies();

    void reject() override;
    void accept() override;

signals:
    void dialogIsClosing();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void clearForm();
    // Empties the form with no member in it: save, delete and badge change off.
    void emptyForm();
    // Reloads the list and goes back to the member of the form; with
    // keepForm the form is left as it is (unsaved edits), else it is filled
    // again from the stored row.
    void refreshView(bool keepForm = false);
    // After a stored member is saved: its row alone is read again when that
    // shows the list as a reload would, else the list is reloaded.
    void refreshSavedMember();
    void followMember(int primaryId);
    // Fits the columns to their contents, each shown value measured once.
    void fitColumns();
    void markEdited();
    void watchEdits();
    void updateSubscriptionWidgets();
    void colourExpiryDates();
    void showBin(bool bin, bool reload);
    // Shows a failed store operation's driver text; true when it succeeded.
    bool reported(const StoreResult &result);
    void keepButtonsInPlace();
    void showDatabaseError(const QString &text);
    void fetchAll();
    // What the sender reports.
    void recordAcknowledged(int primaryId);
    void recordRefused(int primaryId, int id, const QString &fullName);
    void recordUnanswered(int primaryId, int id);
    void recordsBlocked(bool blocked);
    // The window sent these rows (one member, or a badge change's two):
    // the status line says it waits for the device until it answers them,
    // and then what came of them.
    void awaitRecords(const QSet<int> &primaryIds, const QString &fullName, const QString &id);
    QString awaitingText() const;
    void fullSendProgress(int value, int maximum);
    void fullSendReceived(int value);
    void fullSendInterrupted(const QString &why);
    void finishFullSend();
    bool refuseDuringFullSend();
    void setSingleSendCommandsEnabled(bool enabled);
    void openDraft(const QString &subjectTemplate, const QString &bodyTemplate);
    QString fillEmailTemplate(const QString &text) const;
    // The member stored under the form's id, outside the recycle bin.
    bool formHoldsStoredMember(int *primaryId = nullptr) const;
    // Asks a yes/no question under "Attenzione"; true when the answer is yes.
    // No is the default: every question here deletes, disables or rewrites
    // device data, and a Return (the end of a keyboard badge reader's code,
    // or a hurried operator) must not answer it.
    bool confirmed(const QString &question);
    // The checks of a save that need no writing; false after telling why.
    bool validateForm(int badge, int id);
    // The form's own fields, before the badge is looked up; false after telling why.
    bool checkFormFields(int badge);
    bool isBadgeFree(int badge, int id);
    bool save();
    QString badgeTakenText() const;
    void showLineState();
    int messageIndex() const;
    // The status line's words for the values a save took from the operator
    // over a change of the device road (MemberSaved::Field bits).
    QString overriddenNote(int fields) const;

    Ui::PeopleDlg *ui;
    MemberTableModel *model = nullptr;
    QString currentFilter;
    QVariantList currentValues;
    Subscription subscription;
    int subscriptionId = -1;
    bool recordInBin = false;
    bool recordIsAdmin = false;
    // A full send runs: the commands that change members wait for its end.
    bool fullSendShown = false;
    QTimer *sendAllTicker = nullptr;
    QString photoPath;
    QString shownPhotoPath;
    QPixmap photoPixmap;
    bool binShown = false;
    QPixmap binPixmap;
    QPixmap peoplePixmap;
    Camera *camera = nullptr;
    // The form was edited since it was filled or saved.
    bool formEdited = false;
    // The values of the form's member that the device road also changes, as
    // the form was filled with them: a save keeps the stored ones the
    // operator did not touch.
    MemberLoaded loaded;
    // Said with the next acknowledgement: the save's values that replaced a
    // change of the device road.
    QString saveNote;
    // The rows of the record last sent from the window whose answer is
    // awaited, and whom it is of.
    QSet<int> awaited;
    QString awaitedName;
    QString awaitedId;
    // The status line says the window is offline.
    bool shownOffline = false;
    // Set while a reload moves the list under the form: the form is not refilled.
    bool holdForm = false;
};

#endif // PEOPLEDLG_H
