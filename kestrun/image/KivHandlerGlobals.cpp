#include "image/KivHandlerGlobals.h"

namespace kestrun {

// No image-handler binding is held yet, so there is nothing to free.
void TKivHandlerGlobals::Reset()
{
}

} // namespace kestrun
