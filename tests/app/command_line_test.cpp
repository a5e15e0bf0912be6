// The command line: the options, the folder the files go to, and the built program answering
// --version and --help without a display.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/command_line.h"
#include "support/temp_dir.h"

using namespace korvante;
using namespace korvante::testing;

namespace {

// The error names only the first unknown argument, and parsing goes on: "--verbose extra --help"
// still sets help.
TEST(CommandLine, ReadsTheOptionsAndNamesTheFirstItDoesNotKnow) {
    struct Case {
        std::vector<std::string> args;
        bool help, version, user_folder;
        std::string folder, error;
    };
    const Case cases[] = {
        {{}, false, false, false, "", ""},
        {{"--help"}, true, false, false, "", ""},
        {{"-h"}, true, false, false, "", ""},
        {{"--version"}, false, true, false, "", ""},
        {{"-v", "--help"}, true, true, false, "", ""},
        {{"--carpeta-de-usuario"}, false, false, true, "", ""},
        {{"--carpeta=datos/prospectos"}, false, false, false, "datos/prospectos", ""},
        {{"--carpeta", "/srv/ventas"}, false, false, false, "/srv/ventas", ""},
        // The last folder option counts.
        {{"--carpeta=a", "--carpeta-de-usuario"}, false, false, true, "", ""},
        {{"--carpeta-de-usuario", "--carpeta=b"}, false, false, false, "b", ""},
        {{"--carpeta"}, false, false, false, "", "a la opción «--carpeta» le falta la carpeta"},
        {{"--carpeta="}, false, false, false, "", "a la opción «--carpeta» le falta la carpeta"},
        {{"--carpetas"}, false, false, false, "", "opción desconocida: «--carpetas»"},
        {{"--verbose", "extra", "--help"}, true, false, false, "", "opción desconocida: «--verbose»"},
        {{"archivo.csv"}, false, false, false, "", "opción desconocida: «archivo.csv»"},
    };
    // The printed argument list tells which case failed.
    for (const Case& c : cases) {
        const CommandLine line = parse_command_line(c.args);
        const std::string where = ::testing::PrintToString(c.args);
        EXPECT_EQ(line.help, c.help) << where;
        EXPECT_EQ(line.version, c.version) << where;
        EXPECT_EQ(line.user_folder, c.user_folder) << where;
        EXPECT_EQ(line.folder, c.folder) << where;
        EXPECT_EQ(line.error, c.error) << where;
    }
}

// This parser skips Qt's own options and their values, but not look-alikes such as "-platformx".
// In "-style --carpeta=c", the second word is taken as the style, so no folder is set.
TEST(CommandLine, BeforeQtItPassesOverQtsOptionsAndRefusesTheRest) {
    struct Case {
        std::vector<std::string> args;
        std::string folder, error;
    };
    const Case cases[] = {
        {{"-platform", "offscreen", "--carpeta=a"}, "a", ""},
        {{"--platform", "xcb", "-style=fusion", "-reverse", "--carpeta", "b"}, "b", ""},
        {{"-qmljsdebugger=port:1234", "-display", ":1"}, "", ""},
        {{"--bogus"}, "", "opción desconocida: «--bogus»"},
        {{"-platformx"}, "", "opción desconocida: «-platformx»"},
        // A Qt option's value is its own: it is not read as one of ours.
        {{"-style", "--carpeta=c"}, "", ""},
    };
    for (const Case& c : cases) {
        const CommandLine line = parse_command_line_before_qt(c.args);
        EXPECT_EQ(line.folder, c.folder) << ::testing::PrintToString(c.args);
        EXPECT_EQ(line.error, c.error) << ::testing::PrintToString(c.args);
    }
    // Once QApplication has run, what is left is all ours.
    EXPECT_EQ(parse_command_line({"-reverse"}).error, "opción desconocida: «-reverse»");
}

// Home and current folder are passed in, so no real environment is read. "ventas" joins the
// current folder, "../ventas/" normalizes to /tmp/ventas, "~" expands to home, and no option gives
// an empty path.
TEST(CommandLine, MenuStartUsesTheFolderInHomeAndATerminalStartTheCurrentFolder) {
    const std::filesystem::path home = "/home/ana";
    const std::filesystem::path current = "/tmp/trabajo";
    struct Case {
        std::vector<std::string> args;
        std::filesystem::path folder;
    };
    const Case cases[] = {
        // Empty: the current folder, resolved at each use as before.
        {{}, ""},
        {{"--carpeta-de-usuario"}, "/home/ana/KORVANTE"},
        {{"--carpeta=ventas"}, "/tmp/trabajo/ventas"},
        {{"--carpeta=../ventas/"}, "/tmp/ventas"},
        {{"--carpeta=/srv/ventas"}, "/srv/ventas"},
        {{"--carpeta=~/ventas"}, "/home/ana/ventas"},
        {{"--carpeta=~"}, "/home/ana"},
        {{"--carpeta=/"}, "/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(data_folder_for(parse_command_line(c.args), home, current), c.folder)
            << ::testing::PrintToString(c.args);
    }
}

// Creates missing parents and leaves an existing folder's files alone. When a file takes the
// folder's name, it says why and keeps the file; a path under that file gets the same reason.
TEST(CommandLine, PreparingTheFolderCreatesItOrSaysWhyNot) {
    const TempDir dir;
    const std::filesystem::path nested = dir / "a" / "b" / "KORVANTE";
    EXPECT_EQ(prepare_data_folder(nested), "");
    EXPECT_TRUE(std::filesystem::is_directory(nested));
    write_file(nested / "kpis.csv", "fecha,accion\r\n");
    // A second call on an existing folder succeeds and leaves kpis.csv as written.
    EXPECT_EQ(prepare_data_folder(nested), "");
    EXPECT_EQ(read_file(nested / "kpis.csv"), "fecha,accion\r\n");

    write_file(dir / "KORVANTE", "un archivo, no una carpeta");
    EXPECT_EQ(prepare_data_folder(dir / "KORVANTE"),
              "No se pudo crear la carpeta de datos «" + (dir / "KORVANTE").string() + "»: hay un archivo con ese nombre.");
    EXPECT_EQ(read_file(dir / "KORVANTE"), "un archivo, no una carpeta");
    // Only part of the message is checked, since the full path differs.
    EXPECT_NE(prepare_data_folder(dir / "KORVANTE" / "sub").find("hay un archivo con ese nombre"), std::string::npos);
}

TEST(CommandLine, TheMenuEntryStartsTheProgramOnTheUserFolder) {
    const std::string entry = read_file(KORVANTE_DESKTOP_ENTRY);
    // The leading newline makes the match start at a line's beginning, so a key that only ends in
    // "Exec=" cannot match.
    const std::string key = "\nExec=korvante ";
    const std::size_t at = entry.find(key);
    ASSERT_NE(at, std::string::npos) << entry;
    const std::size_t from = at + key.size();
    // The rest of the Exec line is parsed as one argument, so the entry must carry exactly one
    // option after the program name.
    const std::string option = entry.substr(from, entry.find('\n', from) - from);
    const CommandLine line = parse_command_line({option});
    EXPECT_EQ(line.error, "");
    EXPECT_TRUE(line.user_folder) << option;
}

// The help text and the manual page must both name each of these words.
TEST(CommandLine, HelpAndManualPageSayWhereTheKeyTheListAndTheTeamServerCome) {
    const std::pair<const char*, std::string> pages[] = {{"--help", help_text()},
                                                         {"korvante.1", read_file(KORVANTE_MANUAL_PAGE)}};
    for (const auto& [page, text] : pages) {
        for (const char* word : {"⚙️ Ajustes", "llavero", "korvante.db", "KORVANTE_DATABASE_URL", "GOOGLE_API_KEY",
                                 "KORVANTE_SITES_ALLOW_LOCAL"}) {
            EXPECT_NE(text.find(word), std::string::npos) << page << " lacks " << word;
        }
    }
}

// The built program, started with neither a display nor a Qt platform.
class ProgramCommandLine : public ::testing::Test {
protected:
    // Removes these variables so the child cannot open a display through them, nor take its
    // platform or config folder from the test's environment.
    static QProcessEnvironment without_display() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_CONFIG_HOME"})
            env.remove(name);
        return env;
    }

    struct Outcome {
        int exit_code = -1;
        std::string out, err;
    };

    // Waits up to 60 s; a program that crashes reports -1 instead of its exit code.
    static Outcome run(const QStringList& args, const QProcessEnvironment& env) {
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(KORVANTE_EXECUTABLE), args);
        EXPECT_TRUE(program.waitForFinished(60000)) << program.errorString().toStdString();
        return {program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1,
                program.readAllStandardOutput().toStdString(), program.readAllStandardError().toStdString()};
    }

    // Starts the program on the offscreen platform with `home` as the user's home and
    // `current` as the folder it is started from, until `done` holds (60 s at most).
    static std::string start_until(const QStringList& args, const std::filesystem::path& home,
                                   const std::filesystem::path& current,
                                   const std::function<bool(const std::string& err)>& done) {
        QProcessEnvironment env = without_display();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("HOME", QString::fromStdString(home.string()));
        // Turns off the sanitizer's leak report in instrumented builds.
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        QProcess program;
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(QString::fromStdString(current.string()));
        program.start(QStringLiteral(KORVANTE_EXECUTABLE), args);
        EXPECT_TRUE(program.waitForStarted(30000)) << program.errorString().toStdString();
        std::string err;
        QElapsedTimer timer;
        timer.start();
        // Reads stderr in 100 ms waits until `done` holds, the program exits, or 60 s pass.
        while (!done(err) && program.state() == QProcess::Running && timer.elapsed() < 60000) {
            program.waitForReadyRead(100);
            err += program.readAllStandardError().toStdString();
        }
        // The program is killed whatever `done` said, so every start ends inside this helper.
        program.kill();
        program.waitForFinished(30000);
        // Anything written between the last read and the exit is added too.
        return err + program.readAllStandardError().toStdString();
    }
};

TEST_F(ProgramCommandLine, VersionAndHelpAnswerWithoutADisplay) {
    for (const char* option : {"--version", "-v"}) {
        const Outcome outcome = run({option}, without_display());
        EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
        // KORVANTE_PACKAGE_VERSION is a string literal joined at compile time.
        EXPECT_EQ(outcome.out, "KORVANTE " KORVANTE_PACKAGE_VERSION "\n");
        EXPECT_EQ(outcome.err, "");
    }
    for (const char* option : {"--help", "-h"}) {
        const Outcome outcome = run({option}, without_display());
        EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
        EXPECT_EQ(outcome.out, help_text());
        EXPECT_NE(outcome.out.find("--carpeta-de-usuario"), std::string::npos);
        EXPECT_EQ(outcome.err, "");
    }
}

// Here Qt can start offscreen, so the refusal may come after Qt's own output, or alone at the
// start.
TEST_F(ProgramCommandLine, AnOptionItDoesNotKnowIsRefusedBeforeAnyWindow) {
    QProcessEnvironment env = without_display();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    const Outcome outcome = run({"--carpeta-de-usuarios"}, env);
    // 2 is the exit code for a refused option.
    EXPECT_EQ(outcome.exit_code, 2);
    EXPECT_EQ(outcome.out, "");
    // Qt may say something of its own first.
    EXPECT_TRUE(outcome.err.ends_with("\nkorvante: opción desconocida: «--carpeta-de-usuarios»\n"
                                      "Probá «korvante --help».\n") ||
                outcome.err.starts_with("korvante: opción desconocida: «--carpeta-de-usuarios»\n"))
        << outcome.err;
}

// With no display at all, stderr must hold exactly the refusal, so the option is refused before
// anything tries to open a display.
TEST_F(ProgramCommandLine, AnOptionItDoesNotKnowExitsWithTwoWithoutADisplay) {
    const Outcome outcome = run({"--bogus"}, without_display());
    EXPECT_EQ(outcome.exit_code, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "korvante: opción desconocida: «--bogus»\nProbá «korvante --help».\n");
}

// The first start must create home/KORVANTE and write nothing into the folder it was started from.
// The second finds a file there instead, must say why on stderr, and must leave the file as it
// was.
TEST_F(ProgramCommandLine, MenuStartCreatesTheFolderInHomeOrSaysWhyItCannot) {
    const TempDir home;
    const TempDir current;
    const std::filesystem::path folder = home / "KORVANTE";
    const std::string err = start_until({"--carpeta-de-usuario"}, home.path(), current.path(),
                                        [&](const std::string&) { return std::filesystem::is_directory(folder); });
    EXPECT_TRUE(std::filesystem::is_directory(folder)) << err;
    EXPECT_TRUE(std::filesystem::is_empty(current.path()));

    std::filesystem::remove_all(folder);  // the program has put its files there
    write_file(folder, "un archivo");
    const std::string expected = "korvante: No se pudo crear la carpeta de datos «" + folder.string() +
                                 "»: hay un archivo con ese nombre.\n";
    const std::string refused = start_until({"--carpeta-de-usuario"}, home.path(), current.path(),
                                            [&](const std::string& text) { return text.find(expected) != std::string::npos; });
    EXPECT_NE(refused.find(expected), std::string::npos) << refused;
    EXPECT_EQ(read_file(folder), "un archivo");
}

}  // namespace
