#ifndef ENTRANCEQUERIES_H
#define ENTRANCEQUERIES_H

#include "store/namedquery.h"

// What the manual entry reads from the people database.
class EntranceQueries
{
public:
    // Columns of members().
    enum Column { NameColumn = 0, ActiveColumn, PhotoColumn, IdColumn };

    // Everyone but administrators and the recycle bin, by surname, shown as
    // surname, blank, name (a member without a name is still listed by the
    // surname), with Attivo, percorso_foto and id. Not forward-only: the
    // list's model moves through the rows.
    static NamedQuery members();
};

#endif // ENTRANCEQUERIES_H
