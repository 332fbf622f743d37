/*
 * Streams one GraphParam field by field and registers the types so QVariant can hold and stream
 * them.
 */
#include "graphparam.h"

QDataStream &operator<<(QDataStream &out, const GraphParam &graph)
{
    // expression is not part of the stream; the reader must keep this field order.
    out << graph.color << graph.normalizedValue << graph.value << graph.caption << graph.formula;
    return out;
}

QDataStream &operator>>(QDataStream &in, GraphParam &graph)
{
    in >> graph.color >> graph.normalizedValue >> graph.value >> graph.caption >> graph.formula;
    return in;
}

void registerGraphParamTypes()
{
    qRegisterMetaType<GraphParam>("GraphParam");
    qRegisterMetaType<GraphParamList>("GraphParamList");
    qRegisterMetaTypeStreamOperators<GraphParam>("GraphParam");
    qRegisterMetaTypeStreamOperators<GraphParamList>("GraphParamList");
}
