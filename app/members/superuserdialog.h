#ifndef SUPERUSERDIALOG_H
#define SUPERUSERDIALOG_H

#include "store/storeresult.h"

#include <QDialog>
#include <QPixmap>
#include <QString>

class Camera;
class QSqlQueryModel;

namespace Ui {
class SuperuserDialog;
}

// The administrators window: the Persone rows with SuperUtente = 1 outside
// the recycle bin. An administrator is stored like a member and goes to the
// device active in all four time bands with the administrator bit; its
// acknowledgement (reply kind 3) marks it synchronised. Deleting moves it to
// the recycle bin and disables it on the device.
class SuperuserDialog : public QDialog
{
    Q_OBJECT

public:
    // The camera window is built this long after the dialog opens.
    static constexpr int CameraDelayMs = 200;

    explicit SuperuserDialog(QWidget *parent = nullptr);
    ~SuperuserDialog() override;

    // Id of the administrator shown in the form, kept from one opening of
    // the dialog to the next.
    static int currentAdminId;

    Camera *cameraWindow() const { return camera; }
    bool isAwaitingAck() const { return awaitingAck; }

public slots:
    void new_record();
    void slot_UserRead(char res);
    void save();
    void browse();
    void read();
    void SetItems();
    void capture();
    void slot_picCaptured(QString path);
    void deleteRow();
    void startCam();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void refreshView();
    void memberSynchronised(int primaryId, int id);
    void memberRefused(int primaryId, int id, const QString &fullName);
    // Shows a failed store operation's driver text; true when it succeeded.
    bool reported(const StoreResult &result);
    void showPhoto(const QString &path);
    // True when id names a stored administrator outside the recycle bin.
    static bool isStoredAdmin(int id);

    Ui::SuperuserDialog *ui;
    QSqlQueryModel *model = nullptr;
    Camera *camera = nullptr;
    QPixmap photoPixmap;
    QString photoPath;
    int lastSentId = -1;
    bool awaitingAck = false;
    int savedRow = -1;
};

#endif // SUPERUSERDIALOG_H
