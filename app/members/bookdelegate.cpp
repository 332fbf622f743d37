#include "members/bookdelegate.h"

#include <QEvent>
#include <QPainter>

BookDelegate::BookDelegate(QObject *parent)
    : QSqlRelationalDelegate(parent),
      star(QStringLiteral(":/new/res/images/ok.png")),
      nostar(QStringLiteral(":/new/res/images/ko.png"))
{
}

void BookDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                         const QModelIndex &index) const
{
    const int column = index.column();
    if (column == ActiveColumn || column == SyncedColumn) {
        if (option.state & QStyle::State_Selected) {
            QPalette::ColorGroup group;
            if (!(option.state & QStyle::State_Enabled))
                group = QPalette::Disabled;
            else if (option.state & QStyle::State_Active)
                group = QPalette::Active;
            else
                group = QPalette::Inactive;
            painter->fillRect(option.rect, option.palette.color(group, QPalette::Highlight));
        }
        // A value that is not a number counts as 0 and shows the ko icon.
        const int value = index.model()->data(index, Qt::DisplayRole).toInt();
        const QPixmap &icon = value != 0 ? star : nostar;
        const int x = option.rect.x() + (column == SyncedColumn ? SyncedIconOffset : ActiveIconOffset);
        const int y = option.rect.y() + option.rect.height() / 2 - star.height() / 2;
        painter->drawPixmap(x, y, icon);
    } else {
        QSqlRelationalDelegate::paint(painter, option, index);
    }

    const QPen pen = painter->pen();
    painter->setPen(option.palette.color(QPalette::Mid));
    painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
    painter->setPen(pen);
}

QSize BookDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    return QSqlRelationalDelegate::sizeHint(option, index) + QSize(1, 1);
}

bool BookDelegate::editorEvent(QEvent *event, QAbstractItemModel *model,
                               const QStyleOptionViewItem &option, const QModelIndex &index)
{
    if (index.column() == SyncedColumn) {
        // A press still selects the row; everything else (release, double
        // click, keys) is swallowed so that no editor opens.
        return event->type() != QEvent::MouseButtonPress;
    }
    return QSqlRelationalDelegate::editorEvent(event, model, option, index);
}
