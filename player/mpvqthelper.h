#pragma once

// QVariant <-> mpv_node conversion and the libmpv calls that take or give
// such trees (properties, options, commands).

#include <QVariant>
#include <QString>

#include <mpv/client.h>

namespace mpv {
namespace qt {

// Owns one mpv_node built from a QVariant; every allocation in it is ours and
// is freed here, never by libmpv.
class NodeBuilder
{
public:
    explicit NodeBuilder(const QVariant &v);
    ~NodeBuilder();
    NodeBuilder(const NodeBuilder &) = delete;
    NodeBuilder &operator=(const NodeBuilder &) = delete;

    mpv_node *node() { return &m_node; }

private:
    void set(mpv_node *dst, const QVariant &src);
    mpv_node_list *createList(mpv_node *dst, bool isMap, int num);
    void freeNode(mpv_node *dst);

    mpv_node m_node;
};

// Releases a node that libmpv filled (a property value, a command result).
class NodeAutofree
{
public:
    explicit NodeAutofree(mpv_node *n) : m_node(n) {}
    ~NodeAutofree() { mpv_free_node_contents(m_node); }
    NodeAutofree(const NodeAutofree &) = delete;
    NodeAutofree &operator=(const NodeAutofree &) = delete;

private:
    mpv_node *m_node;
};

QVariant nodeToVariant(const mpv_node *node);
// Invalid QVariant when libmpv refuses.
QVariant getPropertyVariant(mpv_handle *ctx, const QString &name);
// libmpv's error code (>= 0 is success).
int setPropertyVariant(mpv_handle *ctx, const QString &name, const QVariant &v);
int setOptionVariant(mpv_handle *ctx, const QString &name, const QVariant &v);
// The command's result, or an invalid QVariant when libmpv refuses.
QVariant commandVariant(mpv_handle *ctx, const QVariant &args);

} // namespace qt
} // namespace mpv
