#include <cstdio>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <io.h>

int main(int argc, char** argv) {
    // The output goes to Linux tools (CTest reads the test list from it), which expect
    // LF line ends, not the CR LF of text mode.
    _setmode(_fileno(stdout), _O_BINARY);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
