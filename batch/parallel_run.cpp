#include "batch/parallel_run.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "batch/output_naming.h"
#include "batch/run_steps.h"
#include "batch/song_engine.h"
#include "platform/memory_room.h"

namespace kv {

namespace {

using Clock = std::chrono::steady_clock;

// How often the calling thread looks at the stop button and the stop flag.
constexpr auto kPollInterval = std::chrono::milliseconds(50);
constexpr auto kProgressInterval = std::chrono::milliseconds(100);
// Syncing a result waits for the disk, not for a processor: many at once let the file system
// write them together.
constexpr unsigned kSyncThreads = 16;
// Results are synced in groups: a file system writes the blocks that new files share (their
// inodes, the folder) once for the group instead of once for each file. A smaller group goes
// when nothing else is being converted, or once its first file has waited long enough that
// the run's progress would be seen to stall.
constexpr std::size_t kSyncGroup = 16;
constexpr auto kSyncGroupWait = std::chrono::milliseconds(10);
constexpr int kPermille = 1000;
constexpr const char* kCancelQuestion = "Do you really want to cancel?";

enum class SlotState { Queued, Running, Syncing, Done };

// One source from the moment the run takes it until its commit.
struct Slot {
    std::size_t index = 0;
    std::filesystem::path source;
    std::string resultKey;  // its plain result name
    // It may read a result that an earlier file, not yet committed, writes (or, when skipping
    // existing results, be skipped because of one): it waits until all before it are done.
    bool barrier = false;
    SlotState state = SlotState::Queued;
    Clock::time_point syncQueued{};  // when it joined the sync queue
    FileWork work;
    std::atomic<int> permille{0};
};

// A worker's progress host: nobody sees its displays. They feed the file's share of the run's
// progress and report a stop once the run is being stopped.
class WorkerHost final : public ProgressHost {
public:
    // runStop: the run's own stop flag (a signal), seen here too for when the calling thread
    // converts and nobody else looks at it.
    WorkerHost(std::atomic<int>& permille, const std::atomic<bool>& stop, const std::atomic<bool>* runStop,
               int displays)
        : m_permille(permille), m_stop(stop), m_runStop(runStop), m_displays(displays) {}

    std::unique_ptr<ProgressDisplay> OpenProgress(const ProgressRequest& request) override {
        return std::make_unique<Display>(*this, m_opened++, request.maximum);
    }
    // Asked only after one of its displays reported a stop.
    bool AskYesNo(const std::string&, const std::string&) override { return true; }
    void ShowMessage(const std::string&, const std::string&) override {}

private:
    class Display final : public ProgressDisplay {
    public:
        Display(WorkerHost& host, int phase, int maximum) : m_host(host), m_phase(phase), m_maximum(maximum) {}
        bool Update(int value, const std::string&) override {
            if (m_host.m_displays > 0 && m_maximum > 0) {
                const double share = std::clamp(double(value) / m_maximum, 0.0, 1.0);
                const int phase = std::min(m_phase, m_host.m_displays - 1);
                m_host.m_permille.store(int(kPermille * (phase + share) / m_host.m_displays), std::memory_order_relaxed);
            }
            return !m_host.m_stop.load(std::memory_order_relaxed) && !kv::StopAsked(m_host.m_runStop);
        }
        void Resume() override {}

    private:
        WorkerHost& m_host;
        int m_phase;
        int m_maximum;
    };

    std::atomic<int>& m_permille;
    const std::atomic<bool>& m_stop;
    const std::atomic<bool>* m_runStop;
    int m_displays;
    int m_opened = 0;
};

struct Worker {
    std::unique_ptr<SongEngine> engine;
    std::unique_ptr<FileConverter> converter;
    std::vector<EngineNote> notes;  // what its engine said during the current file
    std::thread thread;
};

bool AllDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The result names whose file this source would be, had an earlier result taken them: its own
// path, and the name without its number (song_2.mid may be the third result named song.mid).
std::vector<std::string> NamesItMayBe(const std::filesystem::path& source) {
    std::vector<std::string> names{source.native()};
    const SourceParts parts = SplitSourcePath(source);
    const auto underscore = parts.baseName.rfind('_');
    if (underscore != std::string::npos && underscore > 0 && AllDigits(parts.baseName.substr(underscore + 1)))
        names.push_back(JoinPath(parts.folder, parts.baseName.substr(0, underscore) + '.' + parts.extension).native());
    return names;
}

// Every result in the window keeps its file open until it is synced, and every worker may hold
// a source open meanwhile: the window leaves room for what else the process opens.
std::size_t WindowForOpenFiles(unsigned workers) {
    constexpr rlim_t kOtherFiles = 64;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    const rlim_t room = limit.rlim_cur > kOtherFiles + workers ? limit.rlim_cur - kOtherFiles - workers : 0;
    return std::max<std::size_t>(workers, std::size_t(std::min<rlim_t>(room, SIZE_MAX)));
}

// The process's address space or data is limited (ulimit -v, -d): allocations fail there long
// before the system runs out of memory.
bool MemoryLimited() {
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit limit{};
        if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) return true;
    }
    return false;
}

// What a worker takes once it runs, besides what it loaded before: its thread's stack, the
// allocator's arena for the thread, a render's synthesiser and buffers.
constexpr std::size_t kWorkerRoom = std::size_t(128) << 20;

class Scheduler {
public:
    Scheduler(SongEngine& mainEngine, SourceFeed& sources, const BatchOptions& options, ProgressHost& host,
              const FileOutcomeSink& onFile, const ParallelPlan& plan)
        : m_sources(sources), m_options(options), m_host(host), m_plan(plan),
          m_ledger(mainEngine, m_summary, onFile), m_total(sources.Total()) {
        const unsigned workers = std::max(1u, plan.workers);
        m_limit = std::min(std::size_t(workers) * 4 + 2 * kSyncThreads, WindowForOpenFiles(workers));
        m_wanted = workers;
        m_prepareFirst = MemoryLimited();
        for (unsigned i = 0; i < workers; ++i) {
            if (!AddWorker(mainEngine, plan)) break;
        }
    }

    // A worker with its own engine and converter; false when there is no memory for one.
    bool AddWorker(SongEngine& mainEngine, const ParallelPlan& plan) try {
        {
            EngineOptions engineOptions;
            engineOptions.poolChunkLimit = mainEngine.engine().poolChunkLimit();
            auto worker = std::make_unique<Worker>();
            worker->engine = SongEngine::Start(engineOptions);
            if (!worker->engine) return false;
            worker->engine->engine().setStopFlag(&m_stop);
            std::vector<EngineNote>* notes = &worker->notes;
            worker->engine->SetAlertSink([notes](const EngineAlert& alert, std::int32_t style) {
                notes->push_back({alert, style});
                return -1;
            });
            worker->converter = plan.makeConverter(*worker->engine);
            // Where memory is limited, each worker takes what it needs now, one after the other
            // while nothing else runs, so that one that does not fit is not started at all.
            // The first stays in any case: its files then fail one by one.
            if (m_prepareFirst) {
                const bool fits = worker->converter->Prepare() && RoomFor((m_workers.size() + 1) * kWorkerRoom);
                if (!fits && !m_workers.empty()) return false;
            }
            m_workers.push_back(std::move(worker));
        }
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }

    bool HasWorkers() const { return !m_workers.empty(); }

    BatchSummary Run() {
        ProgressRequest request;
        request.title = m_plan.title;
        request.maximum = MidiProgress() ? int(std::min<std::size_t>(m_total.value_or(0), INT_MAX)) : kPermille;
        request.indeterminate = !m_total;
        request.canAbort = true;
        request.wholeRun = true;
        m_display = m_host.OpenProgress(request);

        StartThreads();

        RunEnd end = RunEnd::Completed;
        bool stopped = false;
        std::unique_lock lock(m_mutex);
        for (;;) {
            Fill(lock);
            end = CommitFront(lock);
            if (end != RunEnd::Completed) break;
            if (m_feedDone && m_window.empty()) break;
            lock.unlock();
            const bool goOn = ShowProgress();
            lock.lock();
            if (!goOn) {
                end = m_plan.stopEnd;
                stopped = true;
                break;
            }
            if (m_inline) {
                // No worker thread could be had: this thread converts, one file at a time.
                if (Slot* slot = Runnable()) {
                    ConvertSlot(*m_workers.front(), *slot, lock);
                    continue;
                }
            }
            m_doneCv.wait_for(lock, kPollInterval, [this] { return FrontDone(); });
        }
        m_stop = true;
        m_workCv.notify_all();
        m_syncCv.notify_all();
        lock.unlock();
        for (auto& worker : m_workers)
            if (worker->thread.joinable()) worker->thread.join();
        for (auto& syncer : m_syncers) syncer.join();
        lock.lock();
        if (stopped) CommitBeforeTheStop(lock);
        m_window.clear();  // unfinished results go with their pending files
        m_summary.end = end;
        return m_summary;
    }

private:
    bool MidiProgress() const { return m_plan.displaysPerFile == 0; }
    bool FrontDone() const { return !m_window.empty() && m_window.front()->state == SlotState::Done; }
    bool StopAsked() const { return kv::StopAsked(m_options.stopFlag); }

    // Takes sources until the window is full, or until the feed has no name ready while there
    // is work to look after: a name a pipe gives later is taken on a later turn. Each source
    // goes to a worker as soon as it is taken. The feed is read without the lock: it may wait
    // for a pipe.
    void Fill(std::unique_lock<std::mutex>& lock) {
        while (!m_feedDone && m_window.size() < m_limit && !StopAsked()) {
            lock.unlock();
            if (!m_window.empty() && !m_sources.Ready()) {
                lock.lock();
                break;
            }
            std::optional<std::filesystem::path> source = m_sources.Next();
            lock.lock();
            if (!source) {
                m_feedDone = true;
                break;
            }
            auto slot = std::make_unique<Slot>();
            slot->index = m_nextIndex++;
            slot->source = std::move(*source);
            slot->resultKey = ResultPlaceFor(slot->source, m_plan.extension, m_options).plain.native();
            for (const std::string& name : NamesItMayBe(slot->source))
                if (m_pendingNames.count(name)) slot->barrier = true;
            if (m_options.skipExisting && m_pendingNames.count(slot->resultKey)) slot->barrier = true;
            ++m_pendingNames[slot->resultKey];
            m_window.push_back(std::move(slot));
            m_workCv.notify_one();
        }
    }

    // Commits the finished file at the front, if there is one: one a turn, so that the display
    // and its stop button are seen between any two files, however fast they come. The run's end
    // when that file ends it.
    RunEnd CommitFront(std::unique_lock<std::mutex>& lock) {
        if (!FrontDone()) return RunEnd::Completed;
        std::unique_ptr<Slot> slot = TakeFront();
        lock.unlock();
        const RunEnd end = CommitSlot(*slot);
        lock.lock();
        return end;
    }

    std::unique_ptr<Slot> TakeFront() {
        std::unique_ptr<Slot> slot = std::move(m_window.front());
        m_window.pop_front();
        if (auto it = m_pendingNames.find(slot->resultKey); it != m_pendingNames.end() && --it->second == 0)
            m_pendingNames.erase(it);
        // A file that waited for this one may start now, and there is room for another.
        m_workCv.notify_all();
        return slot;
    }

    RunEnd CommitSlot(Slot& slot) {
        const RunEnd end = m_ledger.Commit(slot.work, slot.index);
        ++m_committed;
        m_lastIndex = slot.index;
        const SourceParts parts = SplitSourcePath(slot.source);
        m_lastName = MessageText(parts.baseName + "." + parts.extension);
        m_nameChanged = true;
        return end;
    }

    // After a stop: the files finished before the one the stop caught are kept, as they would
    // be one after the other; the one it caught is reported when its render was stopped.
    void CommitBeforeTheStop(std::unique_lock<std::mutex>& lock) {
        while (FrontDone()) {
            const bool caught = m_window.front()->work.stopped;
            if (caught && m_plan.stopEnd != RunEnd::RenderStopped) return;
            std::unique_ptr<Slot> slot = TakeFront();
            lock.unlock();
            const RunEnd end = CommitSlot(*slot);
            lock.lock();
            if (caught || end != RunEnd::Completed) return;
        }
    }

    // Shows the run's progress; false once the run is to stop.
    bool ShowProgress() {
        if (StopAsked()) return false;
        const auto now = Clock::now();
        if (!m_display || (!m_nameChanged && now - m_lastShown < kProgressInterval)) return true;
        m_lastShown = now;
        std::vector<FileInProgress> running;
        {
            std::lock_guard lock(m_mutex);
            for (const auto& slot : m_window)
                if (slot->state == SlotState::Running)
                    running.push_back({slot->index, MidiProgress() ? -1.0
                                                                   : slot->permille.load(std::memory_order_relaxed) /
                                                                         double(kPermille)});
        }
        m_display->ShowFiles(running);
        const std::string message = m_nameChanged ? m_lastName : std::string();
        m_nameChanged = false;
        if (m_display->Update(ProgressValue(), message)) return true;
        if (m_plan.askBeforeCancel) {
            if (!m_host.AskYesNo(kCancelQuestion, kBatchCaption)) {
                m_display->Resume();
                return !StopAsked();
            }
        }
        return false;
    }

    int ProgressValue() {
        if (MidiProgress()) return m_total ? int(std::min<std::size_t>(m_lastIndex, INT_MAX)) : int(std::min<std::size_t>(m_committed, INT_MAX));
        if (!m_total || *m_total == 0) return 0;
        std::lock_guard lock(m_mutex);
        double done = double(m_committed) * kPermille;
        for (const auto& slot : m_window) {
            if (slot->state == SlotState::Running) done += slot->permille.load(std::memory_order_relaxed);
            if (slot->state == SlotState::Syncing || slot->state == SlotState::Done) done += kPermille;
        }
        return int(std::min<double>(kPermille, done / double(*m_total)));
    }

    // The first file a worker may take: queued, and not waiting for the files before it.
    Slot* Runnable() {
        for (std::size_t i = 0; i < m_window.size(); ++i) {
            Slot& slot = *m_window[i];
            if (slot.state == SlotState::Queued && (!slot.barrier || i == 0)) return &slot;
        }
        return nullptr;
    }

    // Starts the worker and sync threads. The system may give fewer than asked for (a limit on
    // processes or on memory): the run goes on with those it got, and says so once. Without a
    // single worker thread, the calling thread converts; without a syncer, each worker syncs
    // its own results.
    void StartThreads() {
        std::size_t started = 0;
        bool refused = false;
        for (auto& worker : m_workers) {
            try {
                worker->thread = std::thread([this, w = worker.get()] { WorkLoop(*w); });
            } catch (const std::exception&) {  // no thread (std::system_error) or no memory for it
                refused = true;
                break;
            }
            ++started;
        }
        // Syncers take what threads are left; a worker syncs its own results while there is none.
        // Where memory is limited, every thread's stack counts against it: no more syncers than
        // workers then.
        const std::size_t most = m_prepareFirst ? std::min<std::size_t>(kSyncThreads, started) : kSyncThreads;
        const unsigned syncers = unsigned(std::min<std::size_t>(most, m_limit));
        for (unsigned i = 0; i < syncers; ++i) {
            try {
                m_syncers.emplace_back([this] { SyncLoop(); });
            } catch (const std::exception&) {
                break;
            }
            m_syncerCount.fetch_add(1, std::memory_order_release);
        }
        if (started == 0) {
            m_inline = true;
            started = 1;
        }
        // Workers without a thread go (nobody touches them); the first one stays for the
        // calling thread when it converts.
        m_workers.resize(started);
        if (started < m_wanted) {
            const std::string cause = refused ? "The system allows no more threads" : "There is not enough memory";
            m_host.ShowMessage(cause + " for " + std::to_string(m_wanted) + " files at a time: converting " +
                                   std::to_string(started) + " at a time.",
                               kBatchCaption);
        }
    }

    void WorkLoop(Worker& worker) {
        std::unique_lock lock(m_mutex);
        for (;;) {
            Slot* slot = nullptr;
            m_workCv.wait(lock, [&] { return m_stop || (slot = Runnable()) != nullptr; });
            if (m_stop) return;
            ConvertSlot(worker, *slot, lock);
        }
    }

    // Converts one slot with the lock released meanwhile; its result then waits for a syncer,
    // or is synced here when there is none.
    void ConvertSlot(Worker& worker, Slot& slot, std::unique_lock<std::mutex>& lock) {
        slot.state = SlotState::Running;
        ++m_running;
        lock.unlock();
        WorkerHost host(slot.permille, m_stop, m_inline ? m_options.stopFlag : nullptr, m_plan.displaysPerFile);
        FileWork work = ConvertTimed(*worker.converter, slot.source, host);
        work.notes = std::move(worker.notes);
        worker.notes.clear();
        if (worker.engine->QuitRequested()) {
            work.engineQuit = true;
            worker.engine->ClearQuitRequest();
            worker.engine->engine().allocateEmergencyReserve();
        }
        if (m_stop && work.outcome.result != FileResult::Converted) work.stopped = true;
        const bool toSync = work.outcome.result == FileResult::Converted && work.pending && !m_stop;
        const bool syncHere = toSync && m_syncerCount.load(std::memory_order_acquire) == 0;
        if (syncHere) work.pending->Sync();  // a failed sync shows at the move
        lock.lock();
        --m_running;
        slot.work = std::move(work);
        if (toSync && !syncHere) {
            slot.state = SlotState::Syncing;
            slot.syncQueued = Clock::now();
            m_syncQueue.push_back(&slot);
        } else {
            slot.state = SlotState::Done;
            m_doneCv.notify_one();
        }
        const bool ready = SyncGroupReady(Clock::now());
        if (ready && !m_syncing)
            m_syncCv.notify_all();  // a whole group to share out
        else if (ready || m_syncQueue.size() == 1)
            m_syncCv.notify_one();  // one more for the syncers, or a first one that starts a syncer's clock
    }

    // Results reach the disk here, many at once; the move into place waits for its turn.
    void SyncLoop() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            while (!m_stop && !SyncGroupReady(Clock::now())) {
                if (m_syncQueue.empty())
                    m_syncCv.wait(lock);
                else
                    m_syncCv.wait_until(lock, m_syncQueue.front()->syncQueued + kSyncGroupWait);
            }
            if (m_syncQueue.empty()) return;
            // The whole group goes, each syncer taking the next file, until none is left.
            if (!m_syncing && m_syncQueue.size() > 1) m_syncCv.notify_all();
            m_syncing = true;
            Slot* slot = m_syncQueue.front();
            m_syncQueue.pop_front();
            if (m_syncQueue.empty()) m_syncing = false;
            lock.unlock();
            // A failed sync shows again when the result is moved into place.
            if (!m_stop) slot->work.pending->Sync();
            lock.lock();
            slot->state = SlotState::Done;
            m_doneCv.notify_one();
        }
    }

    // A group of results is there to sync (or is being synced), its first file has waited
    // long enough, or no worker converts anything that could join it.
    bool SyncGroupReady(Clock::time_point now) const {
        return !m_syncQueue.empty() && (m_syncing || m_running == 0 || m_syncQueue.size() >= kSyncGroup ||
                                        now - m_syncQueue.front()->syncQueued >= kSyncGroupWait);
    }

    SourceFeed& m_sources;
    const BatchOptions& m_options;
    ProgressHost& m_host;
    const ParallelPlan& m_plan;
    BatchSummary m_summary;
    RunLedger m_ledger;
    const std::optional<std::size_t> m_total;
    std::size_t m_limit = 0;

    std::vector<std::unique_ptr<Worker>> m_workers;
    std::vector<std::thread> m_syncers;  // the calling thread's
    std::atomic<unsigned> m_syncerCount{0};  // syncers started
    unsigned m_wanted = 0;  // workers asked for
    bool m_prepareFirst = false;
    bool m_inline = false;  // the calling thread converts: no worker thread could be started
    std::atomic<bool> m_stop{false};

    std::mutex m_mutex;
    std::condition_variable m_workCv;
    std::condition_variable m_doneCv;
    std::condition_variable m_syncCv;
    std::deque<std::unique_ptr<Slot>> m_window;  // source order; the front is committed next
    std::deque<Slot*> m_syncQueue;
    std::size_t m_running = 0;  // slots being converted
    bool m_syncing = false;     // a group is being synced
    std::unordered_map<std::string, int> m_pendingNames;  // result names of the window's files
    bool m_feedDone = false;
    std::size_t m_nextIndex = 0;

    // The calling thread's own.
    std::unique_ptr<ProgressDisplay> m_display;
    Clock::time_point m_lastShown{};
    std::size_t m_committed = 0;
    std::size_t m_lastIndex = 0;
    std::string m_lastName;
    bool m_nameChanged = false;
};

}  // namespace

BatchSummary RunInParallel(SongEngine& mainEngine, SourceFeed& sources, const BatchOptions& options,
                           ProgressHost& host, const FileOutcomeSink& onFile, const ParallelPlan& plan) {
    Scheduler scheduler(mainEngine, sources, options, host, onFile, plan);
    if (!scheduler.HasWorkers()) {
        BatchSummary summary;
        summary.end = RunEnd::EngineFailed;
        return summary;
    }
    return scheduler.Run();
}

}  // namespace kv
