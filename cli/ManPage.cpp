/*
 * Builds the troff manual page and the bash completion script from a CLI11 App. Options and
 * subcommands whose group is empty are treated as hidden and are left out of both. Every help
 * text, name and type passes through roff before it is placed in troff. usage and optionHeading
 * build the synopsis and option headings, and writeOptions lists options under .TP. bashCompletion
 * collects the option words of each command, plus the value-taking options, whose argument is
 * completed as a file name.
 */
#include "cli/ManPage.h"

#include <set>
#include <sstream>

namespace cli {

namespace {

// Text for troff: backslashes doubled, '-' as \-, a leading '.' or '\'' kept literal.
std::string roff(const std::string& text) {
    // lineStart is set after each character, so only the first character of the text or of a line
    // after '\n' is checked. For example, ".x" becomes "\&.x" and "a-b" becomes "a\-b".
    std::string out;
    bool lineStart = true;
    for (char c : text) {
        if (lineStart && (c == '.' || c == '\'')) out += "\\&";
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else out += c;
        lineStart = c == '\n';
    }
    return out;
}

// In CLI11 an empty group hides an option or subcommand from help. The same rule hides it here.
bool visible(const CLI::Option* o) { return !o->get_group().empty(); }

// With positional true this returns only the visible positionals; with false, only the visible
// named options.
std::vector<const CLI::Option*> options(const CLI::App& app, bool positional) {
    return app.get_options([positional](const CLI::Option* o) { return visible(o) && o->nonpositional() != positional; });
}

std::vector<const CLI::App*> commands(const CLI::App& app) {
    return app.get_subcommands([](const CLI::App* s) { return !s->get_group().empty(); });
}

// "-v, --verbose" or "--data-dir DIR" in troff.
std::string optionHeading(const CLI::Option* o) {
    std::string names;
    // Short names get one "\-" and long names get "\-\-". They are joined with ", " and set in
    // bold, as in "-v, --verbose".
    for (const auto& s : o->get_snames()) names += std::string(names.empty() ? "" : ", ") + "\\fB\\-" + roff(s) + "\\fR";
    for (const auto& l : o->get_lnames())
        names += std::string(names.empty() ? "" : ", ") + "\\fB\\-\\-" + roff(l) + "\\fR";
    // A type size of 0 marks a flag. Only options that take a value get an italic type name, as in
    // "--data-dir DIR".
    if (o->get_type_size() != 0) {
        std::string type = o->get_type_name();
        if (!type.empty()) names += " \\fI" + roff(type) + "\\fR";
    }
    return names;
}

void writeOptions(std::ostringstream& out, const CLI::App& app) {
    for (const CLI::Option* o : options(app, false)) {
        out << ".TP\n" << optionHeading(o) << "\n" << roff(o->get_description()) << "\n";
    }
}

// Builds a line such as "tarnwick import [OPTIONS] PATH...". "[OPTIONS]" appears only when visible
// named options exist. A positional gets "..." when it takes more than one value or an unbounded
// number (expected minimum below 0). Required positionals are bare; optional ones are in brackets.
std::string usage(const CLI::App& app, const std::string& prefix) {
    std::string u = "\\fB" + roff(prefix) + "\\fR";
    if (!options(app, false).empty()) u += " [\\fIOPTIONS\\fR]";
    for (const CLI::Option* p : options(app, true)) {
        std::string name = "\\fI" + roff(p->get_name(true)) + "\\fR";
        if (p->get_expected_max() > 1 || p->get_expected_min() < 0) name += "...";
        u += p->get_required() ? " " + name : " [" + name + "]";
    }
    return u;
}

}  // namespace

std::string manPage(const CLI::App& app, const std::string& version, const std::string& summary) {
    std::ostringstream out;
    // The date field of .TH is left empty, and the version goes in the footer.
    out << ".TH TARNWICK 1 \"\" \"tarnwick " << roff(version) << "\" \"User Commands\"\n";
    out << ".SH NAME\ntarnwick \\- " << roff(summary) << "\n";
    out << ".SH SYNOPSIS\n" << usage(app, "tarnwick") << "\n.br\n\\fBtarnwick\\fR [\\fIOPTIONS\\fR] \\fICOMMAND\\fR"
        << " [\\fICOMMAND OPTIONS\\fR] [\\fIARGUMENTS\\fR]\n";
    out << ".SH DESCRIPTION\n" << roff(app.get_description()) << "\n.PP\n"
        << "With a file or folder (and no command) the workstation opens it, as when the desktop opens a file with it. "
           "Every command has \\fB\\-\\-help\\fR, returns 0 on success, 1 on failure (with a one\\-line reason on "
           "standard error) and 2 on a usage error.\n";
    out << ".SH OPTIONS\n";
    writeOptions(out, app);
    out << ".SH COMMANDS\n";
    // Each visible command is a subsection with its usage, its description, a .TP entry for each
    // positional that has a description, and then its named options.
    for (const CLI::App* sub : commands(app)) {
        out << ".SS \"" << roff("tarnwick " + sub->get_name()) << "\"\n";
        out << usage(*sub, "tarnwick " + sub->get_name()) << "\n.PP\n" << roff(sub->get_description()) << "\n";
        for (const CLI::Option* p : options(*sub, true)) {
            if (p->get_description().empty()) continue;
            out << ".TP\n\\fI" << roff(p->get_name(true)) << "\\fR\n" << roff(p->get_description()) << "\n";
        }
        writeOptions(out, *sub);
    }
    out << ".SH ENVIRONMENT\n"
           ".TP\n\\fBTARNWICK_HOME\\fR\nThe writable folder (archive, caches, settings), unless \\fB\\-\\-data\\-dir\\fR is given.\n"
           ".TP\n\\fBXDG_DATA_HOME\\fR\nWithout \\fBTARNWICK_HOME\\fR the writable folder is \\fI$XDG_DATA_HOME/tarnwick/\\fR, "
           "else \\fI~/.local/share/tarnwick/\\fR.\n"
           ".TP\n\\fBTARNWICK_RESOURCES\\fR\nA folder of read\\-only resources used instead of the installed one.\n";
    out << ".SH FILES\n"
           ".TP\n\\fI~/.local/share/tarnwick/\\fR\nThe archive (\\fIzv/dicom/\\fR with its database), caches and settings.\n"
           ".TP\n\\fI/usr/share/tarnwick/resources/\\fR\nColour tables, translations, layouts and the example study.\n";
    out << ".SH EXIT STATUS\n0 success, 1 failure, 2 usage error (for \\fB\\-\\-play\\fR: the script does not parse).\n";
    out << ".SH SEE ALSO\nThe DICOM conformance statement, \\fI/usr/share/doc/tarnwick/conformance.md\\fR.\n";
    return out.str();
}

std::string bashCompletion(const CLI::App& app) {
    // Space-separated option words such as "-h --help --json". The substr drops the leading space.
    auto words = [](const CLI::App& a) {
        std::string w;
        for (const CLI::Option* o : options(a, false)) {
            for (const auto& s : o->get_snames()) w += " -" + s;
            for (const auto& l : o->get_lnames()) w += " --" + l;
        }
        return w.empty() ? w : w.substr(1);
    };
    // Options that take a value the shell completes as a file name.
    std::set<std::string> fileOptions;
    // Every value-taking option of the program and of every command goes into one set, so an
    // option name shared by several commands appears once.
    auto collect = [&](const CLI::App& a) {
        for (const CLI::Option* o : options(a, false)) {
            if (o->get_type_size() == 0) continue;
            for (const auto& l : o->get_lnames()) fileOptions.insert("--" + l);
            for (const auto& s : o->get_snames()) fileOptions.insert("-" + s);
        }
    };
    collect(app);
    std::string names;
    for (const CLI::App* sub : commands(app)) {
        names += (names.empty() ? "" : " ") + sub->get_name();
        collect(*sub);
    }
    std::ostringstream out;
    // The script finds the first earlier word that names a command. If the previous word is a
    // value-taking option, it completes file names and returns. Otherwise it offers that command's
    // options, or the global options plus the command names when no command has been seen yet. The
    // case pattern joins the command names with '|'. "__none__" keeps the case valid when there
    // are none.
    out << "# bash completion for tarnwick (written by `tarnwick --bash-completion`)\n"
        << "_tarnwick() {\n"
        << "    local cur prev cmd i\n"
        << "    cur=\"${COMP_WORDS[COMP_CWORD]}\"\n"
        << "    prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
        << "    cmd=\"\"\n"
        << "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
        << "        case \"${COMP_WORDS[i]}\" in\n"
        << "            " << (names.empty() ? "__none__" : [&] {
               std::string alt = names;
               for (char& c : alt)
                   if (c == ' ') c = '|';
               return alt;
           }())
        << ") cmd=\"${COMP_WORDS[i]}\"; break ;;\n"
        << "        esac\n"
        << "    done\n"
        << "    case \"$prev\" in\n";
    // Without value-taking options this branch is not written, so the case statement stays empty
    // but valid.
    if (!fileOptions.empty()) {
        std::string alt;
        for (const auto& f : fileOptions) alt += (alt.empty() ? "" : "|") + f;
        out << "        " << alt << ") COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n";
    }
    out << "    esac\n"
        << "    case \"$cmd\" in\n";
    for (const CLI::App* sub : commands(app))
        out << "        " << sub->get_name() << ") opts=\"" << words(*sub) << "\" ;;\n";
    // Words are offered when the current word starts with '-', or before any command when it does
    // not look like a path. If that yields nothing, file names are completed.
    out << "        *) opts=\"" << words(app) << " " << names << "\" ;;\n"
        << "    esac\n"
        << "    if [[ \"$cur\" == -* || -z \"$cmd\" && \"$cur\" != */* && \"$cur\" != .* ]]; then\n"
        << "        COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\"))\n"
        << "    fi\n"
        << "    if [[ ${#COMPREPLY[@]} -eq 0 ]]; then\n"
        << "        COMPREPLY=($(compgen -f -- \"$cur\"))\n"
        << "    fi\n"
        << "}\n"
        << "complete -o filenames -F _tarnwick tarnwick\n";
    return out.str();
}

}  // namespace cli
