// One phone-to-server decoder (FUZZED_RECORD) on arbitrary payload bytes: it either yields a
// record or fails with a zandivo::Error; anything else (another exception, a crash, undefined
// behaviour) is a finding.
#include "base/error.h"
#include "models/device_handshake.h"
#include "models/message_codec.h"
#include "models/pin_response.h"
#include "models/remote_command.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        zandivo::decodeMessage<zandivo::FUZZED_RECORD>(
            std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const zandivo::Error&) {
    }
    return 0;
}
