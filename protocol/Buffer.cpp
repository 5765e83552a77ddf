#include "protocol/Buffer.h"

#include "protocol/WirkTypes.h"
#include "publiclib/Text.h"

namespace vorl {

void BufferReader::throwOverflow() const {
    throw WirkDecodeException(
        publiclib::Format("buffer overflow when peekBuf, over %u.", static_cast<unsigned>(m_input.size())));
}

}  // namespace vorl
