/*
 * Builds the manual entry's member list query, leaving out rows whose SuperUtente or Duplicato
 * equals 1.
 */
#include "store/entrancequeries.h"

NamedQuery EntranceQueries::members()
{
    // IFNULL keeps a nameless member listed by surname, since concatenating NULL would make the
    // whole text NULL.
    return NamedQuery(QStringLiteral("member list"),
                      QStringLiteral("select Cognome || ' ' || IFNULL(Nome, ''), Attivo, percorso_foto, id"
                                     " from Persone WHERE SuperUtente <> 1 AND Duplicato <> 1 ORDER BY Cognome"),
                      {}, false);
}
