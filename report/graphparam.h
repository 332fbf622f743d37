#ifndef GRAPHPARAM_H
#define GRAPHPARAM_H

#include <QColor>
#include <QDataStream>
#include <QList>
#include <QMetaType>
#include <QString>

// One bar of a diagram.
struct GraphParam
{
    QColor color;
    float normalizedValue = 0;
    float value = 0;
    QString formula;
    QString expression;
    QString caption;
};

typedef QList<GraphParam> GraphParamList;

Q_DECLARE_METATYPE(GraphParam)
Q_DECLARE_METATYPE(GraphParamList)

// Stream format: color, normalizedValue, value, caption, formula.
QDataStream &operator<<(QDataStream &out, const GraphParam &graph);
QDataStream &operator>>(QDataStream &in, GraphParam &graph);

// Registers "GraphParam" and "GraphParamList" with their stream operators.
void registerGraphParamTypes();

#endif // GRAPHPARAM_H
