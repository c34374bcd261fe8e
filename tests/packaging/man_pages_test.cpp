// The manual pages against the programs they describe: every option that a program's
// --help lists is an entry under its page's OPTIONS and every entry there is an option
// the program has; every exit status the command line can end with is an entry under
// EXIT STATUS of ventrik(1); and every page renders without a warning.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "link/outcome.h"
#include "tests/cli/cli_run.h"

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// `command` goes through the shell; its standard error joins its output.
CliRun run(const std::string& command) { return runShell(command + " 2>&1"); }

std::string page(const std::string& name) { return std::string(VENTRIK_MAN_DIR) + "/" + name; }

// The tag lines of a section (the line after each .TP, up to the next .SH), as text:
// roff's escaped dashes plain, font changes and quotes taken out.
std::vector<std::string> sectionTags(const std::string& roff, const std::string& section) {
    std::vector<std::string> tags;
    std::stringstream lines(roff);
    std::string line;
    bool inside = false, tagNext = false;
    while (std::getline(lines, line)) {
        if (line.rfind(".SH", 0) == 0) {
            inside = line == ".SH " + section || line == ".SH \"" + section + "\"";
            continue;
        }
        if (!inside) continue;
        if (tagNext) {
            line = std::regex_replace(line, std::regex(R"(\\-)"), "-");
            line = std::regex_replace(line, std::regex(R"(\\f[BIRP]|\\&|")"), " ");
            tags.push_back(line);
        }
        tagNext = line == ".TP";
    }
    return tags;
}

std::set<std::string> matches(const std::string& text, const std::regex& pattern) {
    std::set<std::string> found;
    for (std::sregex_iterator m(text.begin(), text.end(), pattern), end; m != end; ++m) found.insert((*m)[1]);
    return found;
}

const std::regex kOption(R"((?:^|[\s,])(--?[A-Za-z][A-Za-z0-9-]*))");

// The options of a --help text: the first word of each line that begins with one.
std::set<std::string> helpOptions(const std::string& help) {
    std::set<std::string> options;
    std::stringstream lines(help);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch first;
        if (std::regex_search(line, first, std::regex(R"(^ {1,4}(-\S+))")))
            for (const std::string& option : matches(first[1].str(), kOption)) options.insert(option);
    }
    return options;
}

std::set<std::string> pageOptions(const std::string& roff) {
    std::set<std::string> options;
    for (const std::string& tag : sectionTags(roff, "OPTIONS"))
        for (const std::string& option : matches(tag, kOption)) options.insert(option);
    return options;
}

std::set<std::string> missingFrom(const std::set<std::string>& wanted, const std::set<std::string>& present) {
    std::set<std::string> missing;
    for (const std::string& item : wanted)
        if (!present.count(item)) missing.insert(item);
    return missing;
}

std::string listed(const std::set<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += " " + item;
    return text;
}

struct ProgramPage {
    const char* program;
    const char* page;
};

const ProgramPage kProgramPages[] = {
    {VENTRIK_CLI, "ventrik.1"},
    {VENTRIK_SIM, "ventrik-sim.1"},
};

TEST(ManPages, ListEveryOptionOfTheHelpAndNoOther) {
    for (const ProgramPage& p : kProgramPages) {
        SCOPED_TRACE(p.page);
        CliRun help = run(std::string(p.program) + " --help");
        ASSERT_EQ(help.status, 0) << help.output;
        std::set<std::string> inHelp = helpOptions(help.output);
        ASSERT_TRUE(inHelp.count("--help")) << help.output;
        std::set<std::string> onPage = pageOptions(readFile(page(p.page)));
        EXPECT_EQ(missingFrom(inHelp, onPage), std::set<std::string>{})
            << "options of --help with no entry under OPTIONS:" << listed(missingFrom(inHelp, onPage));
        EXPECT_EQ(missingFrom(onPage, inHelp), std::set<std::string>{})
            << "entries under OPTIONS that --help does not know:" << listed(missingFrom(onPage, inHelp));
    }
}

// The command line's own statuses, read from the headers that define them, so that a new
// one needs an entry on the page too.
std::set<std::string> exitConstants(const std::string& header) {
    return matches(readFile(std::string(VENTRIK_SOURCE_DIR) + "/" + header),
                   std::regex(R"(constexpr int kExit\w+\s*=\s*(\d+);)"));
}

TEST(ManPages, VentrikListsEveryExitStatusAndNoOther) {
    std::set<std::string> statuses = exitConstants("app/cli_options.h");
    ASSERT_TRUE(statuses.count("130")) << "the status constants of app/cli_options.h were not found";
    std::set<std::string> usage = exitConstants("link/outcome.h");
    ASSERT_TRUE(usage.count("64")) << "the usage status of link/outcome.h was not found";
    statuses.insert(usage.begin(), usage.end());
    int rows = 0;
    const OutcomeInfo* table = outcomeTable(&rows);
    for (int i = 0; i < rows; ++i) statuses.insert(std::to_string(table[i].exitStatus));
    statuses.insert("128");  // 128+N: a port's process ended by signal N

    std::set<std::string> onPage;
    for (const std::string& tag : sectionTags(readFile(page("ventrik.1")), "EXIT STATUS")) {
        std::set<std::string> numbers = matches(tag, std::regex(R"((\d+))"));
        onPage.insert(numbers.begin(), numbers.end());
    }
    EXPECT_EQ(missingFrom(statuses, onPage), std::set<std::string>{})
        << "exit statuses with no entry under EXIT STATUS:" << listed(missingFrom(statuses, onPage));
    EXPECT_EQ(missingFrom(onPage, statuses), std::set<std::string>{})
        << "entries under EXIT STATUS that the program never ends with:" << listed(missingFrom(onPage, statuses));
}

TEST(ManPages, RenderWithoutWarnings) {
    for (const char* name : {"ventrik.1", "ventrik_gui.1", "ventrik-sim.1"}) {
        SCOPED_TRACE(name);
        CliRun warnings = run("groff -man -Tutf8 -ww -z " + page(name));
        EXPECT_EQ(warnings.status, 0);
        EXPECT_EQ(warnings.output, "");
        CliRun text = run("groff -man -Tutf8 -P-c " + page(name));
        EXPECT_NE(text.output.find("ventrik " VENTRIK_PROJECT_VERSION), std::string::npos)
            << "the footer does not carry the version:\n"
            << text.output.substr(text.output.size() > 300 ? text.output.size() - 300 : 0);
    }
}

}  // namespace
