#ifndef TOVCUFRACLS_PROGRESS_H
#define TOVCUFRACLS_PROGRESS_H

// Layer util: what every layer may use and that uses nothing of the application: the progress
// line on standard error and the one failure-line helper (report.h).

#include <atomic>
#include <cstddef>
#include <cstdio>

#include <pthread.h>

namespace tovcuda {
namespace fractallevelset {

// One line of progress for long runs: stage, percent done, elapsed and remaining time. It is
// drawn (with a carriage return, over itself) only once `delay` seconds have passed, at most
// every `interval` seconds, by a small ticker thread, so that a long launch still shows the
// clock running; end() clears it. Standard output is never touched.
class progressline {
public:
    progressline();
    ~progressline();

    // Starts the clock. When enabled, lines go to out and the ticker starts; otherwise nothing
    // is ever drawn. Without the ticker only explicit tick() calls draw. A second begin()
    // without end() is ignored.
    void begin(FILE* out, bool enabled, double delay = 2.0, double interval = 0.25,
               bool withticker = true);
    // The current stage, naming what is counted ("counting cells"; a text that outlives the
    // run, such as a literal), and how much of its total is done. A new stage restarts the
    // remaining-time estimate. Cheap: no drawing here.
    void report(const char* stage, long done, long total);
    // Stops the ticker and clears the line if one was drawn.
    void end();
    // Clears the line if one was drawn and draws nothing more until the next report(): call it
    // before writing other text to the same terminal, which would otherwise run on from the
    // end of the progress text.
    void hide();

    // Draws the line for the state at `now` seconds after begin() when it is due; the ticker
    // calls this. Returns true when it drew.
    bool tick(double now);
    // Seconds since begin().
    double elapsed() const;

    // The text of a line: "<stage> <p>%, <elapsed> elapsed, <left> left", the remaining time
    // estimated from the stage's own rate; before any of it is done, from `expected` seconds
    // for the whole stage when that is not negative, else "?".
    static int format(char* buf, std::size_t n, const char* stage, long done, long total,
                      double elapsed, double stageelapsed, double expected = -1.0);

private:
    FILE* out_;
    bool enabled_;
    bool running_;
    double delay_;
    double interval_;
    double start_;
    double lastdraw_;
    int drawnlength_;
    char lastline_[200];
    std::atomic<const char*> stage_;
    std::atomic<long> done_;
    std::atomic<long> total_;
    std::atomic<double> stagestart_;
    // A pass over the same total as the one before it (filling after counting the cells)
    // is expected to take about as long.
    std::atomic<double> expected_;
    long lasttotal_;
    double lastduration_;
    std::atomic<bool> stop_;
    // hide() and the ticker's drawing exclude each other, so nothing is drawn once hide()
    // has returned.
    pthread_mutex_t drawlock_;
    bool hidden_;
    bool threadstarted_;
    pthread_t thread_;

    static void* ticker_tf(void* self);
    bool draw(double now);  // tick's drawing, with drawlock_ held

    progressline(const progressline&) = delete;
    progressline& operator=(const progressline&) = delete;
};

// The program's progress line, on standard error and only when standard error is a terminal.
// progress_begin and progress_end bracket a run; progress_report may be called from anywhere
// (the pipeline, the writers) and does nothing outside a run.
void progress_begin();
void progress_report(const char* stage, long done, long total);
void progress_end();
// Clears the line before a line of standard output; the next report draws again.
void progress_hide();
// With `immediate` on, a run begun after it draws from its first report on, at every report
// that changes the line, and starts no ticker: a short run then shows each of its stages (what
// a test of the line needs). Off, the default, keeps the delay and the interval.
void progress_set_immediate(bool immediate);

}  // namespace fractallevelset
}  // namespace tovcuda

#endif
