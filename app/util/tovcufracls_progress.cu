#include "app/util/tovcufracls_progress.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>

#include <unistd.h>

namespace tovcuda {
namespace fractallevelset {

namespace {

// Wall-clock seconds on a steady clock: the user waits in real time, not processor time.
double wallseconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// "m:ss", or "h:mm:ss" from an hour on.
int format_duration(char* buf, std::size_t n, double seconds)
{
    if (!(seconds >= 0.0)) seconds = 0.0;
    if (seconds > 359999.0) seconds = 359999.0;
    const long s = std::lround(seconds);
    if (s >= 3600) return std::snprintf(buf, n, "%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
    return std::snprintf(buf, n, "%ld:%02ld", s / 60, s % 60);
}

}  // namespace

progressline::progressline()
    : out_(nullptr), enabled_(false), running_(false), delay_(2.0), interval_(0.25), start_(0.0),
      lastdraw_(0.0), drawnlength_(0), lastline_(), stage_(""), done_(0), total_(0),
      stagestart_(0.0), expected_(-1.0), lasttotal_(-1), lastduration_(0.0), stop_(false),
      hidden_(false), threadstarted_(false), thread_()
{
    pthread_mutex_init(&drawlock_, nullptr);
}

progressline::~progressline()
{
    end();
    pthread_mutex_destroy(&drawlock_);
}

double progressline::elapsed() const { return wallseconds() - start_; }

void progressline::begin(FILE* out, bool enabled, double delay, double interval, bool withticker)
{
    if (running_) return;
    out_ = out;
    enabled_ = enabled && out != nullptr;
    delay_ = delay;
    interval_ = interval;
    start_ = wallseconds();
    lastdraw_ = -1.0e30;
    drawnlength_ = 0;
    lastline_[0] = '\0';
    stage_.store("");
    done_.store(0);
    total_.store(0);
    stagestart_.store(0.0);
    expected_.store(-1.0);
    lasttotal_ = -1;
    lastduration_ = 0.0;
    stop_.store(false);
    hidden_ = false;
    running_ = true;
    threadstarted_ = false;
    // Without a thread the line is simply not drawn: progress is never worth failing a run.
    if (enabled_ && withticker)
        threadstarted_ = pthread_create(&thread_, nullptr, ticker_tf, this) == 0;
}

void progressline::report(const char* stage, long done, long total)
{
    if (!running_) return;
    if (stage == nullptr) stage = "";
    const char* previous = stage_.load();
    if (previous != stage && std::strcmp(previous, stage) != 0) {
        const double now = wallseconds() - start_;
        const long ptotal = total_.load();
        const bool finished = previous[0] != '\0' && ptotal > 0 && done_.load() >= ptotal;
        if (finished) {
            lasttotal_ = ptotal;
            lastduration_ = now - stagestart_.load();
        }
        expected_.store(finished && total == lasttotal_ ? lastduration_ : -1.0);
        stagestart_.store(now);
    }
    // Total before done, so the ticker never sees done beyond the stage's total.
    total_.store(total);
    done_.store(done);
    stage_.store(stage);
    pthread_mutex_lock(&drawlock_);
    hidden_ = false;
    pthread_mutex_unlock(&drawlock_);
}

// Overwrites a drawn line with blanks and returns to its start. Called with drawlock_ held or
// after the ticker has stopped.
static void clear_drawn(FILE* out, int& drawnlength, char* lastline)
{
    if (drawnlength > 0) {
        char blank[256];
        const int n = drawnlength < int(sizeof(blank)) - 1 ? drawnlength : int(sizeof(blank)) - 1;
        std::memset(blank, ' ', std::size_t(n));
        blank[n] = '\0';
        std::fprintf(out, "\r%s\r", blank);
        std::fflush(out);
    }
    drawnlength = 0;
    lastline[0] = '\0';
}

void progressline::hide()
{
    if (!running_ || !enabled_) return;
    pthread_mutex_lock(&drawlock_);
    hidden_ = true;
    clear_drawn(out_, drawnlength_, lastline_);
    pthread_mutex_unlock(&drawlock_);
}

void progressline::end()
{
    if (!running_) return;
    stop_.store(true);
    if (threadstarted_) pthread_join(thread_, nullptr);
    threadstarted_ = false;
    if (enabled_) clear_drawn(out_, drawnlength_, lastline_);
    drawnlength_ = 0;
    running_ = false;
}

bool progressline::tick(double now)
{
    if (!running_ || !enabled_) return false;
    if (now < delay_ || now - lastdraw_ < interval_) return false;
    pthread_mutex_lock(&drawlock_);
    const bool drew = !hidden_ && draw(now);
    pthread_mutex_unlock(&drawlock_);
    return drew;
}

bool progressline::draw(double now)
{
    const char* stage = stage_.load();
    if (stage[0] == '\0') return false;
    char line[200];
    int n = format(line, sizeof(line), stage, done_.load(), total_.load(), now,
                   now - stagestart_.load(), expected_.load());
    if (n < 0) return false;
    if (n >= int(sizeof(line))) n = int(sizeof(line)) - 1;
    // An unchanged line is not sent again (a terminal log would fill with copies).
    if (std::strcmp(line, lastline_) == 0) return false;
    std::memcpy(lastline_, line, std::size_t(n) + 1);
    // Pad over what a longer previous line left on screen.
    const int pad = drawnlength_ > n ? drawnlength_ - n : 0;
    std::fprintf(out_, "\r%s%*s", line, pad, "");
    std::fflush(out_);
    drawnlength_ = n > drawnlength_ ? n : drawnlength_;
    lastdraw_ = now;
    return true;
}

int progressline::format(char* buf, std::size_t n, const char* stage, long done, long total,
                         double elapsed, double stageelapsed, double expected)
{
    double fraction = total > 0 ? double(done) / double(total) : 0.0;
    if (fraction < 0.0) fraction = 0.0;
    if (fraction > 1.0) fraction = 1.0;
    char el[32], left[32];
    format_duration(el, sizeof(el), elapsed);
    if (fraction > 0.0) {
        format_duration(left, sizeof(left), stageelapsed * (1.0 - fraction) / fraction);
    } else if (expected >= 0.0) {
        format_duration(left, sizeof(left),
                        expected > stageelapsed ? expected - stageelapsed : 0.0);
    } else {
        std::snprintf(left, sizeof(left), "?");
    }
    return std::snprintf(buf, n, "%s %3d%%, %s elapsed, %s left", stage, int(fraction * 100.0), el,
                         left);
}

void* progressline::ticker_tf(void* self)
{
    progressline* p = static_cast<progressline*>(self);
    while (!p->stop_.load()) {
        p->tick(p->elapsed());
        struct timespec ts = {0, 50 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
    return nullptr;
}

namespace {
progressline& programline()
{
    static progressline line;
    return line;
}

std::atomic<bool> immediate_draws(false);
std::atomic<bool> immediate_run(false);
// Reports may come from several threads; without the ticker they take turns at drawing.
pthread_mutex_t immediate_lock = PTHREAD_MUTEX_INITIALIZER;
}  // namespace

void progress_begin()
{
    immediate_run.store(immediate_draws.load());
    if (immediate_run.load()) {
        programline().begin(stderr, isatty(fileno(stderr)) == 1, 0.0, 0.0, false);
    } else {
        programline().begin(stderr, isatty(fileno(stderr)) == 1);
    }
}

void progress_report(const char* stage, long done, long total)
{
    programline().report(stage, done, total);
    if (immediate_run.load()) {
        pthread_mutex_lock(&immediate_lock);
        programline().tick(programline().elapsed());
        pthread_mutex_unlock(&immediate_lock);
    }
}

void progress_set_immediate(bool immediate) { immediate_draws.store(immediate); }

void progress_end() { programline().end(); }

void progress_hide() { programline().hide(); }

}  // namespace fractallevelset
}  // namespace tovcuda
