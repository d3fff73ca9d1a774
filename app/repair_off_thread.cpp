#include "app/repair_off_thread.h"

#include "platform/handles.h"

namespace {

// What the thread is given and gives back; it lives on the window thread's stack until the
// thread is done with it.
struct RepairJob {
    std::string_view folder;
    LocatedProcess* game;
    const Deadline* deadline;
    bool alone;
    SettingsRepair result;
};

DWORD WINAPI RunRepairJob(void* parameter) {
    RepairJob* job = static_cast<RepairJob*>(parameter);
    job->result = RepairGameSettings(job->folder, std::move(*job->game), *job->deadline, job->alone);
    return 0;
}

}  // namespace

SettingsRepair RepairOffTheWindowsThread(RepairInProgress* busy, std::string_view folder, LocatedProcess* game,
                                         const Deadline& deadline, bool alone) {
    RepairJob job{folder, game, &deadline, alone, SettingsRepair()};
    UniqueHandle thread(CreateThread(nullptr, 0, RunRepairJob, &job, 0, nullptr));
    if (!thread.valid()) {
        RunRepairJob(&job);
        return job.result;
    }
    // The repair is bounded by its deadline, so the wait is too; the job stays until the thread is
    // done with it, also where the wait gave up for a quit request.
    if (busy->WaitAnswering(thread.get(), INFINITE, true) != WAIT_OBJECT_0) WaitForSingleObject(thread.get(), INFINITE);
    return job.result;
}
