#include "image/KivHelper.h"

namespace kestrun {

TKivHeaderNode::TKivHeaderNode(std::uint32_t bufferSize) : m_buffer(bufferSize, 0) {}

TKivHeaderNode::~TKivHeaderNode()
{
    // Unlink a long chain of successors that only this node holds one by one,
    // so that releasing it does not recurse once per chain member.
    TKivHeaderNodeSP next = m_next;
    m_next.Purge();
    while (next && next.LifeTime() && next.LifeTime().use_count() == 1) {
        TKivHeaderNodeSP after = next->m_next;
        next->m_next.Purge();
        next = after;
    }
}

} // namespace kestrun
