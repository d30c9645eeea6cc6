#pragma once
// Lays out a header node graph as a pad image and writes it: all headers
// first, level by level, then all data blocks, without gaps.

#include "image/KivHelper.h"

namespace kestrun {

class TStream;

class TKivWriter {
public:
    // Gives every node reachable from root its address (counted from 0, so
    // the stream must stand at the start of the image), fills in the pointer
    // fields of the headers in place and writes the nodes at the stream's
    // position. A node held by several headers is written once. A header of
    // unknown type raises before anything is written.
    void Write(const TSmartPointer<TStream>& stream, const TKivHeaderNodeSP& root);
};

} // namespace kestrun
