#pragma once
// The crypt-stream commands ("cs ..."): encrypt and decrypt a file into
// another file with a key made from a pass phrase, either by reading the
// source through an AES stream ("enc", "dec") or by writing through one on
// the destination ("enc2", "dec2"), and encrypt or decrypt hex test vectors
// with a key and initial vector given in hex.

#include "interpreter/CommandNode.h"

namespace kestrun {

class TCryptStreamCommands : public TAbstractCommandClass {
public:
    TCommandTable Table() const override;
};

} // namespace kestrun
