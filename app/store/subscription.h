#ifndef SUBSCRIPTION_H
#define SUBSCRIPTION_H

#include <QDate>
#include <QString>

// One member with its subscription: the Persone row as far as the data
// store needs it, and the member's Abbonamenti row.
struct Subscription
{
    enum Type { ByExpiry = 0, ByEntries = 1, Daily = 2 };

    QString Nome;
    QString Cognome;
    int id = -1;                 // device user number
    qint64 Codice_rfid = 0;      // badge code, exactly as Persone holds it
    QDate Data_scadenza;         // subscription expiry
    QString percorso_foto;
    QDate Data_nascita;
    QString Corso;
    uchar Attivo = 0;
    uchar Orario = 0;
    uchar Orario2 = 0;
    uchar Orario3 = 0;
    uchar Orario4 = 0;
    uchar SuperUtente = 0;
    int messaggio = 0;
    uchar activity = 0;          // activity byte sent to the device
    int PrimaryID = -1;
    int Tipo = ByExpiry;
    int Tokens = 0;              // entries left (Tipo ByEntries)
    QString Note;
};

#endif // SUBSCRIPTION_H
