#include "app/run/tovcufracls_commandline.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/run/tovcufracls_parseinputfile.h"
#include "app/util/tovcufracls_nearest.h"
#include "app/util/tovcufracls_report.h"

namespace tovcuda {
namespace fractallevelset {

const char* const commandline_formats[] = {".stl", ".ply", ".obj", ".3mf"};
const int commandline_nformats = 4;

namespace {

const option long_options[] = {
    {"help", no_argument, nullptr, 'h'},         {"version", no_argument, nullptr, 'V'},
    {"verbose", no_argument, nullptr, 'v'},      {"quiet", no_argument, nullptr, 'q'},
    {"stats", optional_argument, nullptr, 's'},  {"json", optional_argument, nullptr, 's'},
    {"format", required_argument, nullptr, 'f'}, {nullptr, 0, nullptr, 0},
};
const char* const option_names[] = {"--help",  "--version", "--verbose", "--quiet",
                                    "--stats", "--json",    "--format",  "-h",
                                    "-V",      "-v",        "-q"};
// --format's names, in the order of meshfileformat and of commandline_formats.
const char* const format_names[] = {"stl", "ply", "obj", "3mf"};
const char* const format_titles[] = {"STL", "PLY", "OBJ", "3MF"};

// The extension of path's last component, lower case, with its dot; empty when it has none.
std::string extension(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0) return std::string();
    std::string e = name.substr(dot);
    for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

void refuse(commandline* cl) { cl->what = commandline::refused; }

// The output argument standard output was taken for (empty when taken for the statistics
// alone), and the path that now reaches it.
std::string taken_for, taken_path;
// --stats named the file standard output was, before it was taken.
bool stats_named_stdout = false;

// Whether path names the file standard output is now.
bool names_stdout(const std::string& path)
{
    struct stat out, st;
    if (fstat(STDOUT_FILENO, &out) != 0 || stat(path.c_str(), &st) != 0) return false;
    return out.st_dev == st.st_dev && out.st_ino == st.st_ino;
}

}  // namespace

void commandline_parse(int argc, char** argv, commandline* cl, bool silent)
{
    *cl = commandline();
    if (argc < 2) {
        cl->what = commandline::usage;
        return;
    }
    // "+" would stop at the first file; without it options may follow the files. The leading
    // ":" keeps getopt's own messages away.
    opterr = 0;
    optind = 0;  // a fresh scan (glibc), also when called again
    std::vector<std::string> files;
    for (;;) {
        const int c = getopt_long(argc, argv, ":hVvq", long_options, nullptr);
        if (c == -1) break;
        switch (c) {
            case 'h': cl->what = commandline::help; break;
            case 'V':
                if (cl->what != commandline::help) cl->what = commandline::version;
                break;
            case 'v': ++cl->verbose; break;
            case 'q': cl->quiet = true; break;
            case 's':
                cl->stats = true;
                if (optarg != nullptr) cl->statsfile = optarg;
                break;
            case 'f': {
                std::string f = optarg;
                for (char& ch : f) ch = char(std::tolower(static_cast<unsigned char>(ch)));
                if (f.size() > 1 && f[0] == '.') f.erase(0, 1);
                bool known = false;
                for (const char* n : format_names) known = known || f == n;
                if (!known) {
                    if (!silent)
                        report_failure(
                            "inputmain error: unknown format --format=%s; did you mean %s? "
                            "(stl, ply, obj or 3mf)\n",
                            optarg, nearest_choice(f.c_str(), format_names, 4));
                    refuse(cl);
                    return;
                }
                cl->format = f;
                break;
            }
            case ':':
                if (!silent)
                    report_failure(
                        "inputmain error: --format needs a format: --format=stl, ply, obj or "
                        "3mf\n");
                refuse(cl);
                return;
            default: {
                // What was not understood: a short option by its letter, a long one by the
                // element getopt just passed (without any "=value").
                std::string word = optopt != 0 ? std::string("-") + char(optopt)
                                               : std::string(argv[optind - 1]);
                const std::size_t eq = word.find('=');
                if (eq != std::string::npos) word.resize(eq);
                if (!silent)
                    report_failure(
                        "inputmain error: unknown option %s; did you mean %s? (--help lists them)\n",
                        word.c_str(),
                        nearest_choice(word.c_str(), option_names,
                                       int(sizeof option_names / sizeof option_names[0])));
                refuse(cl);
                return;
            }
        }
    }
    if (cl->what != commandline::run) return;
    for (int i = optind; i < argc; ++i) {
        if (is_override(argv[i])) {
            cl->overrides.push_back(argv[i]);
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.empty()) {
        if (!silent)
            report_failure(
                "inputmain error: no input file (give its path, or - for standard input)\n");
        refuse(cl);
        return;
    }
    if (files.size() > 2) {
        if (!silent)
            report_failure(
                "inputmain error: unexpected argument %s: one input file and one output file at "
                "most (overrides are key=value)\n",
                files[2].c_str());
        refuse(cl);
        return;
    }
    cl->input = files[0] == "-" ? std::string("/dev/stdin") : files[0];
    if (files.size() == 2) {
        cl->output = files[1];
        cl->named = files[1];
        if (!taken_path.empty() && cl->output == taken_for) {
            cl->output = taken_path;
            return;
        }
    }
}

bool commandline_output_format(const commandline& cl, const std::string& path,
                               meshfileformat* format, bool silent)
{
    *format = meshfile_stl;
    const std::string e = extension(path);
    int by_name = e.empty() ? -1 : commandline_nformats;
    for (int i = 0; i < commandline_nformats; ++i)
        if (e == commandline_formats[i]) by_name = i;
    int asked = -1;
    for (int i = 0; i < commandline_nformats; ++i)
        if (cl.format == format_names[i]) asked = i;
    if (by_name == commandline_nformats && asked < 0) {
        if (silent) return false;
        report_failure(
            "inputmain error: %s: no output format has the extension %s; did you mean %s? (or "
            "name one with --format)\n",
            path.c_str(), e.c_str(),
            nearest_choice(e.c_str(), commandline_formats, commandline_nformats));
        return false;
    }
    if (by_name >= 0 && by_name < commandline_nformats && asked >= 0 && asked != by_name) {
        if (silent) return false;
        report_failure(
            "inputmain error: --format=%s, but the extension of %s names %s; give one of the "
            "two, or both alike\n",
            cl.format.c_str(), path.c_str(), format_titles[by_name]);
        return false;
    }
    const int f = by_name >= 0 && by_name < commandline_nformats ? by_name : asked >= 0 ? asked : 0;
    *format = meshfileformat(f);
    return true;
}

bool commandline_begin(int argc, char** argv)
{
    commandline cl;
    commandline_parse(argc, argv, &cl, true);
    if (cl.what != commandline::run) return false;
    const bool mesh = commandline_mesh_to_stdout(cl);
    stats_named_stdout = cl.stats && !cl.statsfile.empty() && names_stdout(cl.statsfile);
    if (mesh || commandline_stats_to_stdout(cl)) {
        const std::string asked = cl.output;
        if (commandline_take_stdout(&cl)) {
            taken_for = mesh ? asked : std::string();
            taken_path = cl.output;
        }
    }
    return cl.quiet;
}

void commandline_give_back_stdout()
{
    if (taken_path.empty()) return;
    std::fflush(stdout);
    const int fd = std::atoi(taken_path.c_str() + std::strlen("/dev/fd/"));
    if (dup2(fd, STDOUT_FILENO) >= 0) {
        close(fd);
        taken_path.clear();
        taken_for.clear();
    }
}

bool commandline_stdout_taken() { return !taken_path.empty() && !taken_for.empty(); }

bool commandline_mesh_to_stdout(const commandline& cl)
{
    if (cl.output == "-") return true;
    return !cl.output.empty() && names_stdout(cl.output);
}

bool commandline_stats_to_stdout(const commandline& cl)
{
    if (!cl.stats) return false;
    if (cl.statsfile.empty() || cl.statsfile == "-" || stats_named_stdout) return true;
    return taken_path.empty() && names_stdout(cl.statsfile);
}

std::FILE* commandline_stdout_stream()
{
    if (taken_path.empty()) return stdout;
    static std::FILE* kept = nullptr;
    if (kept == nullptr) {
        const int fd = dup(std::atoi(taken_path.c_str() + std::strlen("/dev/fd/")));
        kept = fd >= 0 ? fdopen(fd, "w") : nullptr;
        if (kept == nullptr && fd >= 0) close(fd);
    }
    return kept;
}

bool commandline_take_stdout(commandline* cl)
{
    std::fflush(stdout);
    const int mesh = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (mesh < 0) return false;
    if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        close(mesh);
        return false;
    }
    // Standard output is standard error now: line by line, so its lines keep their place among
    // those written to standard error directly.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    cl->output = "/dev/fd/" + std::to_string(mesh);
    return true;
}

}  // namespace fractallevelset
}  // namespace tovcuda
