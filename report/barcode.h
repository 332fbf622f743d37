#ifndef BARCODE_H
#define BARCODE_H

#include <QList>
#include <QPair>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QWidget>

class QPainter;

// Holds a barcode's text, symbology and frame style, with the vocabularies
// of symbologies and frames. No symbology is encoded: the widget and
// drawBarcode draw the placeholder "NO_BARCODE" whatever the settings.
class BarCode : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString value READ value WRITE setValue)
public:
    enum FrameTypes { NO_BORDER = 0, BIND = 2, BOX = 4 };
    Q_ENUM(FrameTypes)

    enum BarcodeTypes {
        CODE11 = 1, C25MATRIX = 2, C25INTER = 3, C25IATA = 4, C25LOGIC = 6, C25IND = 7,
        CODE39 = 8, EXCODE39 = 9, EANX = 13, EAN128 = 16, CODABAR = 18, CODE128 = 20,
        DPLEIT = 21, DPIDENT = 22, CODE16K = 23, CODE93 = 25, FLAT = 28, RSS14 = 29,
        RSS_LTD = 30, RSS_EXP = 31, TELEPEN = 32, UPCA = 34, UPCE = 37, POSTNET = 40,
        MSI_PLESSEY = 47, FIM = 49, LOGMARS = 50, PHARMA = 51, PZN = 52, PHARMA_TWO = 53,
        PDF417 = 55, PDF417TRUNC = 56, MAXICODE = 57, QRCODE = 58, CODE128B = 60,
        AUSPOST = 63, AUSREPLY = 66, AUSROUTE = 67, AUSREDIRECT = 68, ISBNX = 69,
        RM4SCC = 70, DATAMATRIX = 71, ITF14 = 72, CODABLOCKF = 74, NVE18 = 75,
        KOREAPOST = 77, RSS14STACK = 79, RSS14STACK_OMNI = 80, RSS_EXPSTACK = 81,
        PLANET = 82, MICROPDF417 = 84, ONECODE = 85, PLESSEY = 86, KIX = 90, AZTEC = 92,
        DAFT = 93, ITALYPOST = 94, DPD = 96, MICROQR = 97, TELEPEN_NUM = 128, CODE32 = 129,
        EANX_CC = 130, EAN128_CC = 131, RSS14_CC = 132, RSS_LTD_CC = 133, RSS_EXP_CC = 134,
        UPCA_CC = 135, UPCE_CC = 136, RSS14STACK_CC = 137, RSS14_OMNI_CC = 138,
        RSS_EXPSTACK_CC = 139
    };
    Q_ENUM(BarcodeTypes)

    explicit BarCode(QWidget *parent = nullptr);

    QString value() const;
    void setFrameType(int frameType);

    // Key names of BarcodeTypes in the enumeration's order.
    static QStringList barcodeTypeNames();
    // (value, name) of every symbology in the enumeration's order.
    static QList<QPair<int, QString>> barcodeTypeList();
    // Name of a symbology number; empty when there is none.
    static QString barcodeTypeName(int value);
    // (value, name) of every frame style.
    static QList<QPair<int, QString>> frameTypeList();
    // Name of a frame style number; empty when there is none.
    static QString frameTypeName(int value);

    // Draws the placeholder centred in rect.
    void drawBarcode(QPainter *painter, QRectF rect);

    // Dynamic properties "BarcodeTypes" and "FrameTypes".
    void storeDynamicProperties();
    void loadDynamicProperties();

    int barcodeType;  // a BarcodeTypes value
    int frameType;    // a FrameTypes value

public slots:
    void setValue(QString value);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_value;
};

// Stored properties of the widget, then its dynamic properties.
QDataStream &operator<<(QDataStream &out, BarCode &barcode);
QDataStream &operator>>(QDataStream &in, BarCode &barcode);

#endif // BARCODE_H
