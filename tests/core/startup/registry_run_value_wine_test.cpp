// The Run value's reg command lines against a real reg.exe: Wine's, in a prefix of its own
// inside the temporary HOME.
#include "core/startup/qprocess_runner.h"
#include "core/startup/windows/registry_run_value.h"
#include "support/wait_for.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QProcess>
#include <gmock/gmock.h>

namespace zandivo {
namespace {

const QString runKey = R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Run)";
// The tool by its full path, as the program runs it.
const QString reg = R"(C:\windows\system32\reg.exe)";

// Runs each Windows tool through `wine`, with the arguments exactly as given.
class WineRunner final : public ProcessRunner {
public:
    QCoro::Task<int> run(const QString& program, const QStringList& arguments) override {
        return _runner.run("wine", QStringList{program} + arguments);
    }

private:
    QProcessRunner _runner;
};

class RegistryRunValueUnderWine : public testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("WINEPREFIX", QDir::home().filePath("wine-prefix").toLocal8Bit().constData(), 1);
        setenv("WINEDEBUG", "-all", 1);
        // No Mono or Gecko installers: reg needs neither.
        setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    }

    static void TearDownTestSuite() { QProcess::execute("wineserver", {"-k"}); }

    // The data of the Run value as reg itself lists it.
    static std::string storedData() {
        QProcess query;
        query.start("wine", {reg, "query", runKey, "/v", "Zandivo"});
        query.waitForFinished(60'000);
        for (const QString& line : QString::fromUtf8(query.readAllStandardOutput()).split('\n')) {
            const auto at = line.indexOf("REG_SZ");
            if (at >= 0)
                return line.mid(at + 6).trimmed().toStdString();
        }
        return "(no value)";
    }
};

// The quotes survive the command line to reg.exe and back: the value names one program.
TEST_F(RegistryRunValueUnderWine, AddsQueriesAndDeletesTheQuotedRunValue) {
    WineRunner wine;
    RegistryRunValue value(wine, reg, R"(C:\Program Files\Zandivo App\Zandivo.exe)");
    ASSERT_FALSE(test::waitFor(value.isEnabled()));

    test::waitFor(value.setEnabled(true));
    EXPECT_TRUE(test::waitFor(value.isEnabled()));
    EXPECT_EQ(storedData(), R"("C:\Program Files\Zandivo App\Zandivo.exe" --background)");

    // Another copy overwrites the value without a prompt.
    test::waitFor(RegistryRunValue(wine, reg, R"(D:\Other Copy\Zandivo.exe)").setEnabled(true));
    EXPECT_EQ(storedData(), R"("D:\Other Copy\Zandivo.exe" --background)");

    test::waitFor(value.setEnabled(false));
    EXPECT_FALSE(test::waitFor(value.isEnabled()));
    // Deleting a missing value makes reg fail, which goes unnoticed.
    test::waitFor(value.setEnabled(false));
    EXPECT_FALSE(test::waitFor(value.isEnabled()));
}

} // namespace
} // namespace zandivo
