#include "app/repair_off_thread.h"

#include "app/message_waits.h"
#include "platform/deadline.h"
#include "repair/repair_lock.h"

namespace {

enum class Decision { Undecided, Go, Stop };

}  // namespace

// Everything the work reads or writes. The window's thread writes the decision and the folder
// before it signals decided; the work writes what it found before it signals found and the repair's
// result before it ends: each side reads the other's only after that signal.
struct RepairOffThread::Job {
    UniqueHandle found{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    UniqueHandle decided{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    DeadlineCut cut{kSessionEndGraceMs};  // the session ends: what is held longer is not waited for
    UniqueHandle thread;
    Decision decision = Decision::Undecided;
    Text folder;
    GameFound what;
    UniqueHandle lock;
    OwnedRepairLock owned;  // taken and let go on the work's thread: a mutex belongs to one thread
    DWORD usedBeforeAnswerMs = 0;
    SettingsRepair result;
};

namespace {

using Job = RepairOffThread::Job;

void TakeTurnAndFind(Job* job) {
    job->lock = OpenRepairLock();
    if (!job->lock.valid()) {
        job->what.turn = Turn::Alone;
    } else {
        // The decision comes first: a session that ends during the wait stops it at once.
        HANDLE waits[] = {job->decided.get(), job->lock.get()};
        DWORD taken = WaitForMultipleObjects(2, waits, FALSE, kTurnWaitMs);
        if (taken == WAIT_OBJECT_0) return;  // stopped
        if (taken == WAIT_TIMEOUT) {
            job->what.turn = Turn::NotInTime;
            return;
        }
        const bool owned = taken == WAIT_OBJECT_0 + 1 || taken == WAIT_ABANDONED_0 + 1;
        if (owned) job->owned.Adopt(job->lock.get());
        job->what.turn = owned ? Turn::Taken : Turn::Alone;
    }
    // The repair's time starts with the turn, and the search is part of it.
    Deadline searched(kRepairBudgetMs);
    // One choice of game for the whole repair: the folder written is the folder of the game that
    // is ended, and the handle held since before its path was read is what ends it.
    job->what.game = LocateAndOpenProcess(kGameProcess, false, kGameArchive);
    job->usedBeforeAnswerMs = searched.Elapsed() < kRepairBudgetMs ? searched.Elapsed() : kRepairBudgetMs;
}

void RepairFound(Job* job) {
    // The time the player took to answer a question is no part of the repair's.
    Deadline deadline(kRepairBudgetMs - job->usedBeforeAnswerMs, &job->cut);
    job->result = RepairGameSettings(job->folder, std::move(job->what.game), deadline, job->owned.owned());
}

DWORD WINAPI RunJob(void* parameter) {
    Job* job = static_cast<Job*>(parameter);
    TakeTurnAndFind(job);
    SetEvent(job->found.get());
    WaitForSingleObject(job->decided.get(), INFINITE);
    if (job->decision == Decision::Go) RepairFound(job);
    job->owned.Release();  // the next copy need not wait while the player reads the box
    return 0;
}

// Once only: what was decided first holds.
void Decide(Job* job, Decision decision) {
    if (job->decision != Decision::Undecided) return;
    job->decision = decision;
    SetEvent(job->decided.get());
}

}  // namespace

RepairOffThread::RepairOffThread() : job_(std::make_unique<Job>()) {
    if (job_->found.valid() && job_->decided.valid() && job_->cut.valid()) {
        job_->thread = UniqueHandle(CreateThread(nullptr, 0, RunJob, job_.get(), 0, nullptr));
    }
    // Without a thread the window could not answer while the work waits: nothing is started, and
    // the player is told (Turn::NotStarted).
    if (!job_->thread.valid()) job_->what.turn = Turn::NotStarted;
}

RepairOffThread::~RepairOffThread() {
    Finish();
}

bool RepairOffThread::started() const {
    return job_->thread.valid();
}

HANDLE RepairOffThread::searchOver() const {
    return job_->found.get();
}

const GameFound& RepairOffThread::found() const {
    return job_->what;
}

bool RepairOffThread::Repair(const Text& folder) {
    if (job_->decision != Decision::Undecided || !job_->thread.valid()) return false;
    job_->folder = folder;
    Decide(job_.get(), Decision::Go);
    return true;
}

HANDLE RepairOffThread::over() const {
    return job_->thread.get();
}

const SettingsRepair& RepairOffThread::result() const {
    return job_->result;
}

void RepairOffThread::Stop() {
    Decide(job_.get(), Decision::Stop);
}

void RepairOffThread::CutForSessionEnd() {
    Decide(job_.get(), Decision::Stop);  // nothing new is started; a repair asked for goes on
    job_->cut.Cut();
}

void RepairOffThread::Finish() {
    Decide(job_.get(), Decision::Stop);
    if (job_->thread.valid()) WaitTakingSentMessages(job_->thread.get(), INFINITE);
}
