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

    // The grid lines are one-pixel fills along the bottom and right edges:
    // the same pixels as lines drawn with a one-pixel pen, at a fraction of
    // the cost (a repaint of the list draws two per cell).
    const QColor grid = option.palette.color(QPalette::Mid);
    const QRect &r = option.rect;
    painter->fillRect(QRect(r.left(), r.bottom(), r.width(), 1), grid);
    painter->fillRect(QRect(r.right(), r.top(), 1, r.height()), grid);
}

QSize BookDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // Only a cell measured by its shown value alone is remembered: a size,
    // icon, check box or font of its own is measured every time.
    if (!fitting || index.data(Qt::SizeHintRole).isValid() || index.data(Qt::DecorationRole).isValid()
        || index.data(Qt::CheckStateRole).isValid() || index.data(Qt::FontRole).isValid())
        return QSqlRelationalDelegate::sizeHint(option, index) + QSize(1, 1);
    if (!haveMeasure || !sameMeasure(measure, option)) {
        sizes.clear();
        measure = option;
        haveMeasure = true;
    }
    const QVariant value = index.data(Qt::DisplayRole);
    const QPair<int, QString> key(value.isNull() ? -1 : value.userType(), value.toString());
    const auto found = sizes.constFind(key);
    if (found != sizes.constEnd())
        return found.value();
    const QSize size = QSqlRelationalDelegate::sizeHint(option, index) + QSize(1, 1);
    sizes.insert(key, size);
    return size;
}

void BookDelegate::beginFitting()
{
    fitting = true;
    // The sizes are kept from one fitting to the next: a list read again
    // after one member's save is measured by that member's row alone. A
    // value's size depends on nothing but the value and the options, and
    // the options are compared at every cell; only the count is bounded.
    if (sizes.size() > RememberedSizes) {
        sizes.clear();
        sizes.squeeze();
    }
}

void BookDelegate::endFitting()
{
    fitting = false;
}

bool BookDelegate::sameMeasure(const QStyleOptionViewItem &a, const QStyleOptionViewItem &b)
{
    return a.widget == b.widget && a.font == b.font && a.features == b.features
           && a.displayAlignment == b.displayAlignment && a.decorationAlignment == b.decorationAlignment
           && a.decorationPosition == b.decorationPosition && a.decorationSize == b.decorationSize
           && a.textElideMode == b.textElideMode && a.direction == b.direction && a.rect == b.rect
           && a.state == b.state && a.checkState == b.checkState && a.viewItemPosition == b.viewItemPosition
           && a.showDecorationSelected == b.showDecorationSelected && a.locale == b.locale;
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
