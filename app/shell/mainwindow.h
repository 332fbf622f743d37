#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include <QDateTime>
#include <QList>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QSystemTrayIcon>

class BackupCopier;
class SearchIndexBuild;
class Idle;
class QAction;
class QCloseEvent;
class QLabel;
class QMenu;
class QMessageBox;
class QTimer;

namespace Ui {
class MainWindow;
}

// The program's one main window: it brings the system up, polls the device,
// downloads and confirms passages, keeps members and the device clock in
// step, makes the weekday backups and opens the other windows.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    // Timer intervals and pauses.
    static constexpr int PollStartIntervalMs = 7000;    // until the port first opens
    static constexpr int PollIntervalMs = 5000;
    static constexpr int PollMonitorIntervalMs = 3000;  // while the passage monitor is open
    static constexpr int ReopenIntervalMs = 20000;      // while the link is lost
    static constexpr int BlinkIntervalMs = 1000;
    static constexpr int BackupCheckIntervalMs = 5000;
    static constexpr int IdleSampleIntervalMs = 10000;
    static constexpr int IdleCycleSeconds = 300;        // idle time that starts a backup cycle
    static constexpr int ClockSyncAgeSeconds = 8 * 3600;
    // The settings key of the moment the device clock was last set.
    static const char *const ClockSetKey;
    static constexpr int StartPauseMs = 100;
    static constexpr int RefusalShownMs = 60000;       // a refused member record, in the status bar
    static constexpr int ActivityPauseMs = 150;
    static constexpr int AckPauseMs = 500;
    // Readings of the device clock (at one poll each) before a setting,
    // while the device may hold passages stamped before it: two at one
    // second show a clock standing still. A device that answers none is
    // set after this many polls all the same.
    static constexpr int ClockReadsBeforeSetting = 2;
    static constexpr int ClockReadPollsBeforeSetting = 3;
    static constexpr int MaxUnansweredPolls = 2;
    static constexpr int ExpiryMessage = 3;

    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    void syncDeviceClock();
    // Sends the setting of the device clock now, fenced by "ID".
    void sendClockSetting();
    void checkUsersAtStart();
    // The line shown while the history's search indexes are built (empty
    // otherwise), and the build itself.
    QString indexBuildNotice() const;
    SearchIndexBuild *searchIndexBuild() const { return indexBuild; }
    // The weekday backups, made now (at the window's end, and by the tests).
    void backupFiles();
    void buildTrayActions();
    void buildTrayMenu();
    void applyIcons();

    // True once both databases are open in the current layout; until then
    // no passage is downloaded from the device, and a database that could
    // not be opened or upgraded is tried again every ReopenIntervalMs.
    bool databasesReady() const { return dbReady; }
    // The warning shown while passages cannot be stored (empty otherwise):
    // a line in the status bar and a box that does not wait for anybody.
    QString storeWarning() const;
    QMessageBox *storeWarningBox() const { return storeBox.data(); }
    // The notice of the last member the device refused, while it is shown.
    QString memberRefusalText() const;
    // The line shown while member records cannot reach the device (empty
    // otherwise).
    QString recordsWarning() const;
    // Whether the desktop has a system tray (replaceable by the tests).
    static bool (*systemTrayAvailable)();
    // The backup file names of today (live file -> backup file).
    static QList<QPair<QString, QString>> backupTable(const QDate &day);

    // State shared by the slots (and inspected by the tests).
    Ui::MainWindow *ui;
    QTimer *pollTimer = nullptr;
    QTimer *reopenTimer = nullptr;
    QTimer *blinkTimer = nullptr;
    QTimer *backupTimer = nullptr;
    QTimer *idleCheckTimer = nullptr;
    QTimer *dbRetryTimer = nullptr;
    Idle *idle = nullptr;
    // The idle cycle's backups, made on a thread of their own.
    BackupCopier *backups = nullptr;
    QAction *restoreAction = nullptr;
    QAction *quitAction = nullptr;
    QSystemTrayIcon *trayIcon = nullptr;
    QMenu *trayIconMenu = nullptr;
    // A request of the poll waits for its answer (the passage road's own
    // state, which the full send's download shares).
    bool &waitingReply;
    // The device clock is due to be set (at start, in the idle cycle): the
    // poll sets it, after reading it where passages may wait.
    bool clockSettingDue = false;
    int clockReadingsBeforeSetting = 0;   // readings since it fell due
    int clockReadPollsBeforeSetting = 0;  // polls that asked for one
    // A poll has been answered since the port opened (the device's count
    // of passages waiting is known).
    bool statusKnown = false;
    bool blinkPhase = true;
    int unansweredPolls = 0;
    bool idleCycleRunning = false;
    // The notice of a lost device line, while it is shown.
    QPointer<QMessageBox> linkNotice;
    // Notices of passages refused for their checksum, of a device clock
    // that seems stuck and of an events history that was missing.
    QPointer<QMessageBox> refusalNotice;
    QPointer<QMessageBox> stuckClockNotice;
    QPointer<QMessageBox> historyNotice;
    // The notice of a backup kept because the copy of its file was refused.
    QPointer<QMessageBox> backupNotice;
    // Warnings of the member check when the idle cycle runs it.
    QPointer<QMessageBox> interruptedSendNotice;
    QPointer<QMessageBox> configNotice;
    QPointer<QMessageBox> unsynchronisedNotice;

public slots:
    void Open();
    void people();
    void settings();
    void monitor();
    void options();
    void history();
    void sendRS();
    void super();
    void reopen_port();
    // The device answered the poll: the link is up.
    void deviceAnswered();
    void slot_UserRead(char res);
    // The device refused a member record: said in the status bar.
    void memberRefused(int primaryId, int id, const QString &fullName);
    // The device refused to disable a number no member holds: said alike.
    void vacatedRefused(int id);
    void iconActivated(QSystemTrayIcon::ActivationReason reason);
    void showMessage();
    void messageClicked();
    void blinkCom();
    void openManual();
    void slot_UpdateActivityOnKelo(QString code, unsigned char activity, unsigned char message);
    void slot_Backup();
    void slot_secondsIdle(int seconds);
    void slot_timerIdleCheck();
    void Register();
    void slot_SNreceived(QString serial);
    void slot_LineLost(const QString &reason);
    void retryDatabases();
    void showStoreFailure(QString text);
    void clearStoreFailure();
    void showRefusals(int count, int seconds);
    void clearRefusals();
    void showStuckClock(QString when);
    // Member records have not reached the device for a while (true), or
    // reach it again (false): said without a box to click.
    void showRecordsBlocked(bool blocked);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void showMemberRefusal(const QString &text);
    void pause(int ms);
    // The port did not open: the link is lost and re-opened on its timer.
    void portOpenFailed(bool showBox = true);
    void showLinkNotice(const QString &reason);
    bool openDatabases();
    bool layDownEventsDatabase();
    void eventsDatabaseAgainIfGone();
    void showNotice(QPointer<QMessageBox> &box, const QString &text);
    // What the backups refused since the last call, said to the operator:
    // in a box to confirm when `waitForIt`, else without waiting.
    void showBackupRefusals(bool waitForIt);
    bool dbReady = false;
    // Windows open that stop polling (options, serial settings).
    int pollingHeld = 0;
    QLabel *storeLabel = nullptr;
    QLabel *recordsLabel = nullptr;
    QPointer<QMessageBox> storeBox;
    // The last member the device refused, said on as many lines as it
    // takes (a temporary message of the status bar is cut to one line).
    QLabel *refusalLabel = nullptr;
    QTimer *refusalTimer = nullptr;
    // The history's search indexes of an events file of the previous layout,
    // built while the program runs.
    void buildSearchIndexesIfWanted();
    SearchIndexBuild *indexBuild = nullptr;
    QLabel *indexLabel = nullptr;
};

#endif // MAINWINDOW_H
