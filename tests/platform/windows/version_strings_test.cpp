// Built into several executables that differ only in their version resource; the build
// says which strings each one must read back (no definition: the string is missing).
#include "platform/app_paths.h"

#include <gtest/gtest.h>

namespace zandivo::platform {
namespace {

#ifdef EXPECTED_COMPANY_NAME
const std::optional<std::string> expectedCompanyName = EXPECTED_COMPANY_NAME;
#else
const std::optional<std::string> expectedCompanyName;
#endif

#ifdef EXPECTED_PRODUCT_NAME
const std::optional<std::string> expectedProductName = EXPECTED_PRODUCT_NAME;
#else
const std::optional<std::string> expectedProductName;
#endif

TEST(ExecutableVersionStrings, ReadsTheRunningExecutablesResource) {
    const VersionStrings strings = executableVersionStrings();
    EXPECT_EQ(strings.companyName, expectedCompanyName);
    EXPECT_EQ(strings.productName, expectedProductName);
}

} // namespace
} // namespace zandivo::platform
