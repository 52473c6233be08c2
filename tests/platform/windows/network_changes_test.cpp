#include "base/error.h"
#include "platform/network_changes.h"

#include <gmock/gmock.h>

namespace zandivo::platform {
namespace {

// Wine has no network to change; what can be checked is that watching starts and ends cleanly
// and that the route table is read.
TEST(NetworkChangeWatch, StartsAndEndsWithoutTellingAnything) {
    int told = 0;
    try {
        NetworkChangeWatch watch([&] { ++told; });
    } catch (const Error& error) {
        GTEST_SKIP() << "this system does not notify: " << error.what();
    }
    EXPECT_EQ(told, 0);
}

TEST(DefaultRouteInterface, IsAnInterfaceIndexWhenThereIsOne) {
    const std::optional<int> index = defaultRouteInterface();
    if (index)
        EXPECT_GT(*index, 0);
}

} // namespace
} // namespace zandivo::platform
