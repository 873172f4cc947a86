/*
 * Turns the process's arguments into one command and an exit status. Main declares the subcommands
 * to CLI11, normalises the raw arguments, parses them, and then checks the parsed subcommands in
 * turn, ending at the graphical client when no other was chosen. CLI11 writes option values into
 * locals of Main through references, so those locals must stay in place until the parse is over.
 * Errors that commands return go through printError to standard error, which leaves standard
 * output to results.
 */
#include "commands/commands.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>
#include <vector>

#include <unistd.h>

#include <CLI/CLI.hpp>

#include "build/settings.h"
#include "commands/test_command.h"
#include "util/xstrings/strings.h"

namespace commands {
namespace {

// The line is built whole and written with one call, so stamp and text stay together;
// ProcessLogLine supplies the line break.
void printError(const std::string& text) {
    std::string line = ProcessLogLine(std::chrono::system_clock::now(), text);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// CLI11 takes "--flag=" for a flag without its value; a value that is empty on purpose
// ("--ugs-url=" to switch group selection off) is passed on as "--flag" "".
std::vector<std::string> argumentsOf(int argc, char** argv) {
    std::vector<std::string> arguments;
    // After a bare "--" the rest is positional, so a later word such as "--x=" is passed on
    // unchanged.
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (argument == "--") optionsEnded = true;
        // Only a first '=' that is also the last character counts: "--ugs-url=" becomes
        // "--ugs-url" and "", while "--tag=a=" has its first '=' at index 5 of 8 characters and
        // keeps its value "a=". The size check leaves "--=", which has no name, alone.
        if (!optionsEnded && argument.size() > 3 && argument.starts_with("--") && argument.ends_with("=") &&
            argument.find('=') == argument.size() - 1) {
            arguments.emplace_back(argument.substr(0, argument.size() - 1));
            arguments.emplace_back();
            continue;
        }
        arguments.emplace_back(argument);
    }
    return arguments;
}

// CLI11 saturates integers that do not fit; out-of-range counts are refused instead.
std::string checkInteger(const std::string& text) {
    // strtoll sets errno only on failure, so a stale ERANGE from an earlier call would refuse a
    // good number.
    errno = 0;
    char* end = nullptr;
    (void)std::strtoll(text.c_str(), &end, 0);
    // Only the range is judged here: 9223372036854775808, one above the largest 64-bit value, is
    // refused, while text that is no number is left to CLI11's own conversion. An empty return
    // means accepted.
    if (errno == ERANGE) return "value out of range: " + text;
    return "";
}

// "/usr/bin/ztna" gives "ztna", and a name without a slash is kept whole. The caller may start the
// process with no argv[0] or an empty one, hence the fallback.
std::string programName(int argc, char** argv) {
    if (argc < 1 || argv[0] == nullptr || argv[0][0] == '\0') return "ztna";
    std::string_view path = argv[0];
    auto slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

void printVersion() {
    std::string line = build::APP_VERSION + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

// "test": the sentence alone on standard output. The tunnel's output, which the client echoes
// to standard output, goes to standard error meanwhile.
int runTest(const std::string& target) {
    auto appDir = UserAppDir();
    if (!appDir) {
        printError(appDir.error().message);
        return 1;
    }
    // Text still in stdio's buffer would otherwise be flushed after the swap and end up on
    // standard error.
    std::fflush(stdout);
    // `out` keeps the real standard output open while descriptor 1 becomes a second name for
    // standard error. Swapping the descriptor rather than the stdio stream also covers child
    // processes that inherit it.
    const int out = ::dup(STDOUT_FILENO);
    if (out < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        printError("error testing " + target + ": standard output cannot be set aside");
        return 1;
    }
    auto result = testWithContext(*appDir, target, xlog::Default().WithLevel(xlog::Level::Warn));
    if (!result) {
        ::close(out);
        printError(result.error().message);
        return 1;
    }
    std::string line = result->Sentence + "\n";
    // Written to the saved descriptor directly, since stdio's stdout still leads to standard
    // error. A write may take only part of the line, so the loop goes on from `done`; an
    // interrupted write is repeated, and another failure ends the loop without changing the exit
    // status.
    for (size_t done = 0; done < line.size();) {
        ssize_t n = ::write(out, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(out);
    // A destination that was not reached is a result, not an error: its sentence is on standard
    // output, yet the status is 1.
    return result->Reached() ? 0 : 1;
}

}  // namespace

int Main(int argc, char** argv, GuiAction gui) {
    CLI::App app{"", programName(argc, argv)};
    // Zero subcommands must be allowed, because "--version" can stand alone and an empty command
    // line runs gui.
    app.require_subcommand(0, 1);
    bool versionRequested = false;
    // Named in the footer: listed among the options it would come before the commands.
    app.add_flag("--version", versionRequested, "prints app version")->group("");

    // Added in name order, so help lists them sorted.
    auto* exportCommand = app.add_subcommand("export", "writes your destinations to FILE or standard output");
    std::string exportTag, exportFile;
    exportCommand->add_option("--tag", exportTag, "only the destinations at or under this tag path");
    exportCommand->add_option("file", exportFile, "file to write (default: standard output)");

    auto* generate = app.add_subcommand("generate-connections",
                                        "creates a new configuration file in default location if one does not exist");
    int64_t connectionCount = 0;
    // The validator sees the text before CLI11 converts it, which is the last point where an
    // oversized number can still be recognised.
    generate->add_option("--connections", connectionCount, "set int to generate")
        ->required()
        ->check(CLI::Validator(checkInteger, "INT"));

    auto* guiCommand = app.add_subcommand("gui", "Start OrvaneZT gui");
    // The secrets can also come from the environment, which other users cannot read as they
    // can read the process list; a flag still wins.
    struct FlagSpec {
        const char* name;
        const char* usage;
        // A pointer to member lets this one table drive the option declarations, the help footer
        // and the filling of GuiFlags; a new flag needs one more row and its field.
        std::optional<std::string> GuiFlags::*field;
        const char* variable = nullptr;  // the environment variable of a secret
    };
    const FlagSpec flagSpecs[] = {
        {"--ztr", "set ztr encryption key", &GuiFlags::ztr, kZtrKeyVariable},
        {"--ugs-key", "set ugs encryption key", &GuiFlags::ugsKey, kUgsKeyVariable},
        {"--ugs-url", "set url group selection url", &GuiFlags::ugsUrl},
        {"--cloudflare-id", "set cloudflare service key id", &GuiFlags::cloudflareId, kCloudflareIdVariable},
        {"--cloudflare-secret", "set cloudflare service key secret", &GuiFlags::cloudflareSecret,
         kCloudflareSecretVariable},
        {"--log-level", "override log level", &GuiFlags::logLevel},
        {"--tag-state", "set default tag state", &GuiFlags::tagState},
    };
    auto usageOf = [](const FlagSpec& spec) {
        std::string usage = spec.usage;
        if (spec.variable) usage += " (or " + std::string(spec.variable) + "; the flag wins)";
        return usage;
    };
    // Sized once and never grown: each option keeps a reference to its element, which a
    // reallocation would leave dangling. Index i means the same flag in flagSpecs, flagValues and
    // flagOptions.
    std::vector<std::string> flagValues(std::size(flagSpecs));
    std::vector<CLI::Option*> flagOptions;
    for (size_t i = 0; i < std::size(flagSpecs); ++i) {
        // With TakeLast a repeated flag is no parse error: "--log-level info --log-level debug"
        // gives debug.
        flagOptions.push_back(guiCommand->add_option(flagSpecs[i].name, flagValues[i], usageOf(flagSpecs[i]))
                                  ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast));
    }

    auto* importCommand =
        app.add_subcommand("import", "adds the destinations of FILE (written by export) to your list");
    std::string importFile;
    importCommand->add_option("file", importFile, "file to read")->required();

    auto* testCommand =
        app.add_subcommand("test", "tests whether the service behind a destination answers; exit status 0 when it did");
    std::string testTarget;
    testCommand->add_option("destination", testTarget, "a destination's name or URL, or a host name")->required();

    auto* version = app.add_subcommand("version", "prints app version");
    version->alias("v");

    // Help names the default command and its flags, which otherwise only "gui --help" shows.
    std::string footer = "\nWithout a command, gui runs. Flags of gui:\n";
    for (const auto& spec : flagSpecs) {
        std::string name = spec.name;
        // Pads names to a column of 22: "--ugs-key" has 9 characters and gets 13 spaces. A name of
        // 22 or more still gets one space, and the unsigned subtraction cannot wrap.
        footer +=
            "  " + name + " TEXT" + std::string(name.size() < 22 ? 22 - name.size() : 1, ' ') + usageOf(spec) + "\n";
    }
    footer += "\nSecrets are safer in the environment: the process list shows every flag to all users.\n";
    footer += "\n--version prints what the version command prints.\n";
    app.footer(footer);

    std::vector<std::string> arguments = argumentsOf(argc, argv);
    // "gui" is the default command, so its flags work without naming it: ztna --log-level debug.
    if (!arguments.empty() && arguments.front().starts_with("--") && arguments.front() != "--help" &&
        arguments.front() != "--version")
        arguments.insert(arguments.begin(), "gui");
    // This overload of parse takes arguments from the back of the vector, so "gui --log-level
    // debug" must be handed over as "debug", "--log-level", "gui".
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());  // CLI11's order
    try {
        // CLI::Success derives from CLI::ParseError, so its handler has to come first; otherwise a
        // request for help would be reported as an error with status 1.
        app.parse(reversed);
    } catch (const CLI::Success& e) {  // help
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        printError(e.what());
        return 1;
    } catch (const std::exception& e) {
        printError(e.what());
        return 1;
    }

    // Checked before the other commands, so "ztna --version export" prints the version and exports
    // nothing.
    if (version->parsed() || versionRequested) {
        printVersion();
        return 0;
    }
    if (generate->parsed()) {
        auto generated = generateWithContext(connectionCount);
        if (!generated) {
            printError(generated.error().message);
            return 1;
        }
        return 0;
    }

    if (testCommand->parsed()) return runTest(testTarget);

    if (exportCommand->parsed() || importCommand->parsed()) {
        auto appDir = UserAppDir();
        if (!appDir) {
            printError(appDir.error().message);
            return 1;
        }
        if (exportCommand->parsed()) {
            auto exported = exportWithContext(*appDir, exportTag, exportFile);
            if (!exported) {
                printError(exported.error().message);
                return 1;
            }
            return 0;
        }
        auto imported = importWithContext(*appDir, importFile);
        if (!imported) {
            printError(imported.error().message);
            return 1;
        }
        // Refused destinations are reported one by one on standard error but do not make the
        // import fail.
        for (const auto& reason : imported->refused) printError("not imported: " + reason);
        // The summary counts refusals as skipped: 2 skipped and 1 refused print "skipped 3".
        const int skipped = imported->skipped + static_cast<int>(imported->refused.size());
        std::string line = "imported " + xstrings::Counted(imported->added, "destination") + " from " + importFile +
                           ", skipped " + std::to_string(skipped) + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
        return 0;
    }

    // "gui", given or by default.
    GuiFlags flags;
    for (size_t i = 0; i < std::size(flagSpecs); ++i) {
        // The count tells "--ztr=" from no flag at all, since both leave flagValues[i] empty. A
        // flag given empty is therefore passed on as an empty value and keeps the environment
        // variable from being used.
        if (flagOptions[i]->count() > 0) {
            flags.*(flagSpecs[i].field) = flagValues[i];
        } else if (flagSpecs[i].variable) {
            // An empty variable counts as unset: "VAR= ztna" must not blank a built-in key.
            const char* value = std::getenv(flagSpecs[i].variable);
            // Copied at once, because the unsetenv below may invalidate the pointer that getenv
            // returned.
            if (value && *value) flags.*(flagSpecs[i].field) = std::string(value);
        }
        // Read once, and not handed on to the tunnels and programs the client starts.
        if (flagSpecs[i].variable) ::unsetenv(flagSpecs[i].variable);
    }
    // Must precede the call of `gui`, as it changes the build settings as well as returning the
    // request.
    GuiRequest request = ApplyGuiFlags(flags);
    // Calling an empty std::function would throw. The check sits here so that the other commands
    // work without a graphical client.
    if (!gui) {
        printError("no graphical client was given to the gui command");
        return 1;
    }
    auto ran = gui(request);
    if (!ran) {
        printError(ran.error().message);
        return 1;
    }
    return 0;
}

}  // namespace commands
