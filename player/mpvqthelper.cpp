/*
 * Converts between QVariant values and libmpv's mpv_node trees, and wraps the libmpv calls that
 * pass such trees. NodeBuilder turns a variant into a node whose strings, lists and keys are
 * allocated here with malloc and calloc, and its destructor releases them through its own
 * freeNode. A node that libmpv filled is released instead through NodeAutofree with
 * mpv_free_node_contents. The property, option and command helpers build a node and hand its
 * pointer to libmpv for one call. Any result is turned back into a QVariant before it is freed.
 */
#include "mpvqthelper.h"

#include <QMetaType>
#include <QVariantList>
#include <QVariantMap>

#include <cstdlib>
#include <cstring>

namespace mpv {
namespace qt {

namespace {

// Copies the UTF-8 bytes together with the terminating zero that QByteArray keeps after its data,
// into a malloc block that freeNode can free; returns null when the allocation fails.
char *dupUtf8(const QString &s)
{
    const QByteArray b = s.toUtf8();
    char *r = static_cast<char *>(std::malloc(size_t(b.size()) + 1));
    if (r)
        std::memcpy(r, b.constData(), size_t(b.size()) + 1);
    return r;
}

} // namespace

NodeBuilder::NodeBuilder(const QVariant &v)
{
    // Zeroing makes the format MPV_FORMAT_NONE with null pointers, so the destructor's freeNode
    // finds a consistent node whatever set leaves behind.
    std::memset(&m_node, 0, sizeof(m_node));
    set(&m_node, v);
}

NodeBuilder::~NodeBuilder()
{
    freeNode(&m_node);
}

void NodeBuilder::set(mpv_node *dst, const QVariant &src)
{
    // Scalars map by type id: every listed integer type is widened through toLongLong to int64.
    // Any other type becomes an array or map if Qt can convert it, or MPV_FORMAT_NONE if it
    // cannot.
    switch (src.metaType().id()) {
    case QMetaType::QString:
        dst->format = MPV_FORMAT_STRING;
        dst->u.string = dupUtf8(src.toString());
        // A failed copy leaves an empty node rather than a string node with a null pointer.
        if (!dst->u.string)
            dst->format = MPV_FORMAT_NONE;
        return;
    case QMetaType::Bool:
        dst->format = MPV_FORMAT_FLAG;
        dst->u.flag = src.toBool() ? 1 : 0;
        return;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
        dst->format = MPV_FORMAT_INT64;
        dst->u.int64 = src.toLongLong();
        return;
    case QMetaType::Double:
        dst->format = MPV_FORMAT_DOUBLE;
        dst->u.double_ = src.toDouble();
        return;
    default:
        break;
    }
    // A map is tested before the list form: Qt also converts an associative
    // container to a list of its values, which would lose the keys.
    const bool isMap = src.metaType().id() == QMetaType::QVariantMap
                       || src.metaType().id() == QMetaType::QVariantHash;
    if (!isMap && src.canConvert<QVariantList>()) {
        const QVariantList list = src.toList();
        // On failure createList has already freed dst and reset it to NONE.
        mpv_node_list *l = createList(dst, false, int(list.size()));
        if (!l)
            return;
        // Each element is filled recursively into the zeroed slots createList made.
        for (int n = 0; n < list.size(); ++n)
            set(&l->values[n], list[n]);
        return;
    }
    if (src.canConvert<QVariantMap>()) {
        // A QVariantHash also arrives here through toMap, so the node's keys come out in the map's
        // sorted key order.
        const QVariantMap map = src.toMap();
        mpv_node_list *l = createList(dst, true, int(map.size()));
        if (!l)
            return;
        int n = 0;
        for (auto it = map.constKeyValueBegin(); it != map.constKeyValueEnd(); ++it, ++n) {
            l->keys[n] = dupUtf8(it->first);
            // The whole half-built map is freed. Entries not reached yet are still zeroed by
            // calloc, with null keys and NONE values, so freeing them does nothing.
            if (!l->keys[n]) {
                freeNode(dst);
                return;
            }
            set(&l->values[n], it->second);
        }
        return;
    }
    dst->format = MPV_FORMAT_NONE;
}

// Allocates the header, then num + 1 zeroed values and, for a map, num + 1 zeroed keys. num is set
// only after every allocation succeeded, so a failure path frees with num 0 and walks no element.
// Example: an empty list gives num 0 and one spare zeroed value.
mpv_node_list *NodeBuilder::createList(mpv_node *dst, bool isMap, int num)
{
    dst->format = isMap ? MPV_FORMAT_NODE_MAP : MPV_FORMAT_NODE_ARRAY;
    auto *list = static_cast<mpv_node_list *>(std::calloc(1, sizeof(mpv_node_list)));
    // Stored before the null check so the err path's freeNode sees the same pointer it must free.
    dst->u.list = list;
    if (!list)
        goto err;
    // calloc(0) may answer null; one spare element keeps an empty list valid.
    list->values = static_cast<mpv_node *>(std::calloc(size_t(num) + 1, sizeof(mpv_node)));
    if (!list->values)
        goto err;
    if (isMap) {
        list->keys = static_cast<char **>(std::calloc(size_t(num) + 1, sizeof(char *)));
        if (!list->keys)
            goto err;
    }
    list->num = num;
    return list;
err:
    freeNode(dst);
    return nullptr;
}

// Frees depth first what set and createList allocated, then resets the format to NONE, so a second
// call on the same node frees nothing.
void NodeBuilder::freeNode(mpv_node *dst)
{
    switch (dst->format) {
    case MPV_FORMAT_STRING:
        std::free(dst->u.string);
        break;
    case MPV_FORMAT_NODE_ARRAY:
    case MPV_FORMAT_NODE_MAP: {
        mpv_node_list *list = dst->u.list;
        if (list) {
            for (int n = 0; n < list->num; ++n) {
                if (list->keys)
                    std::free(list->keys[n]);
                if (list->values)
                    freeNode(&list->values[n]);
            }
            std::free(list->keys);
            std::free(list->values);
        }
        std::free(list);
        break;
    }
    default:
        break;
    }
    dst->format = MPV_FORMAT_NONE;
}

// Copies a tree into Qt types: integers come back as qlonglong and flags as bool. Maps become
// QVariantMap, where a repeated key keeps its last value. Any other format, MPV_FORMAT_NONE
// included, gives an invalid QVariant.
QVariant nodeToVariant(const mpv_node *node)
{
    if (!node)
        return QVariant();
    switch (node->format) {
    case MPV_FORMAT_STRING:
        return QVariant(QString::fromUtf8(node->u.string));
    case MPV_FORMAT_FLAG:
        return QVariant(static_cast<bool>(node->u.flag));
    case MPV_FORMAT_INT64:
        return QVariant(static_cast<qlonglong>(node->u.int64));
    case MPV_FORMAT_DOUBLE:
        return QVariant(node->u.double_);
    case MPV_FORMAT_NODE_ARRAY: {
        QVariantList list;
        for (int n = 0; n < node->u.list->num; ++n)
            list.append(nodeToVariant(&node->u.list->values[n]));
        return list;
    }
    case MPV_FORMAT_NODE_MAP: {
        QVariantMap map;
        for (int n = 0; n < node->u.list->num; ++n)
            map.insert(QString::fromUtf8(node->u.list->keys[n]),
                       nodeToVariant(&node->u.list->values[n]));
        return map;
    }
    default:
        return QVariant();
    }
}

QVariant getPropertyVariant(mpv_handle *ctx, const QString &name)
{
    mpv_node node;
    // Only a successful read is wrapped in NodeAutofree and freed.
    if (mpv_get_property(ctx, name.toUtf8().constData(), MPV_FORMAT_NODE, &node) < 0)
        return QVariant();
    // The guard's destructor runs at return, after nodeToVariant has copied the tree.
    NodeAutofree f(&node);
    return nodeToVariant(&node);
}

int setPropertyVariant(mpv_handle *ctx, const QString &name, const QVariant &v)
{
    // The built node lives until return, so it outlasts the whole libmpv call.
    NodeBuilder node(v);
    return mpv_set_property(ctx, name.toUtf8().constData(), MPV_FORMAT_NODE, node.node());
}

int setOptionVariant(mpv_handle *ctx, const QString &name, const QVariant &v)
{
    NodeBuilder node(v);
    return mpv_set_option(ctx, name.toUtf8().constData(), MPV_FORMAT_NODE, node.node());
}

QVariant commandVariant(mpv_handle *ctx, const QVariant &args)
{
    // args is usually a list such as ["seek", 12.5, "absolute"], which is built as an array node.
    NodeBuilder node(args);
    mpv_node res;
    if (mpv_command_node(ctx, node.node(), &res) < 0)
        return QVariant();
    NodeAutofree f(&res);
    return nodeToVariant(&res);
}

} // namespace qt
} // namespace mpv
