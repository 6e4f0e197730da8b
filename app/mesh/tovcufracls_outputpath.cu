#include "app/mesh/tovcufracls_outputfile.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/mesh/tovcufracls_outputparts.h"
#include "app/util/tovcufracls_report.h"

namespace tovcuda {
namespace fractallevelset {

// ---------------------------------------------------------------------------------------------
// Paths.

std::string folder_of(const std::string& p)
{
    const std::size_t s = p.rfind('/');
    if (s == std::string::npos) return ".";
    return s == 0 ? "/" : p.substr(0, s);
}

std::string name_of(const std::string& p)
{
    const std::size_t s = p.rfind('/');
    return s == std::string::npos ? p : p.substr(s + 1);
}

// The path with every symbolic link of its last component followed, so the file it points to
// is replaced and the link kept. A dangling link gives the path the link names. False (ELOOP)
// when the links go round.
bool follow_links(const char* path, std::string* out)
{
    std::string p = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *out = p;
            return true;
        }
        char buf[PATH_MAX];
        const ssize_t n = readlink(p.c_str(), buf, sizeof(buf) - 1);
        if (n <= 0) {
            *out = p;
            return true;
        }
        std::string t(buf, std::size_t(n));
        if (t[0] != '/') {
            std::string rel = folder_of(p);
            rel += "/";
            rel += t;
            t = rel;
        }
        p = t;
    }
    *out = p;
    return false;
}

std::string followed(const char* path)
{
    std::string t;
    (void)follow_links(path, &t);
    return t;
}

long name_max_of(const std::string& folder)
{
    const long n = pathconf(folder.c_str(), _PC_NAME_MAX);
    return n > 0 ? n : NAME_MAX;
}

std::string outputfile_reason(int err, const char* path)
{
    const std::string p = path != nullptr ? path : "";
    switch (err) {
        case ENOENT: {
            const std::string folder = folder_of(followed(p.c_str()));
            struct stat st;
            if (!p.empty() && stat(folder.c_str(), &st) != 0 && errno == ENOENT)
                return "the folder " + folder + " does not exist";
            return p.empty() ? "no file name" : "no such file or folder";
        }
        case ENOTDIR: return "a part of its path is not a folder";
        case EACCES:
        case EPERM: return "permission denied";
        case EISDIR: return "it is a folder";
        case ENOSPC: return "no space left on the device";
        case EDQUOT: return "the disk quota is used up";
        case EFBIG: return "the file would pass the file size limit";
        case ELOOP: return "its symbolic links go round in a loop";
        case EPIPE: return "the reader closed the pipe";
        case EIO: return "an input/output error";
        case ENAMETOOLONG: {
            const std::string t = followed(p.c_str());
            const long n = name_max_of(folder_of(t));
            if (long(name_of(t).size()) > n)
                return "the name is longer than the " + std::to_string(n) +
                       " bytes its folder allows";
            return "the path is longer than the system allows";
        }
        case ENXIO: {
            struct stat st;
            if (stat(p.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return "it is a socket";
            if (stat(p.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
                return "no reader on the FIFO within " + std::to_string(fifo_wait_seconds) + " s";
            break;
        }
        default: break;
    }
    std::string s = std::strerror(err);
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && (s.size() < 2 || s[1] < 'A' || s[1] > 'Z'))
        s[0] = char(s[0] - 'A' + 'a');
    return s;
}

void outputfile_report_open(const char* fn, const char* path, int err)
{
    report_failure("%s error: could not open %s for writing: %s.\n", fn, path,
                   outputfile_reason(err, path).c_str());
}

void outputfile_report_write(const char* fn, const char* path, int err)
{
    report_failure("%s error: could not write %s: %s.\n", fn, path,
                   outputfile_reason(err, path).c_str());
}

namespace {

// The path as the folder's canonical name and the entry's name, links of the entry followed;
// empty when the folder does not exist.
std::string canonical(const char* p)
{
    const std::string t = followed(p);
    char buf[PATH_MAX];
    if (realpath(folder_of(t).c_str(), buf) == nullptr) return std::string();
    return std::string(buf) + "/" + name_of(t);
}

}  // namespace

bool outputfile_same(const char* a, const char* b)
{
    if (a == nullptr || b == nullptr) return false;
    struct stat sa, sb;
    const bool ea = stat(a, &sa) == 0, eb = stat(b, &sb) == 0;
    if (ea && eb) return S_ISREG(sa.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    // Two outputs not written yet are the same file when they name the same entry.
    if (ea || eb) return false;
    const std::string ca = canonical(a);
    return !ca.empty() && ca == canonical(b);
}

}  // namespace fractallevelset
}  // namespace tovcuda
