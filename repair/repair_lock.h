// One repair at a time on the machine. Two copies of the tool replacing the same ra2.ini at once
// undo each other's steps: one moves the file aside while the other finds it missing. A named
// mutex in the Global namespace is seen by every copy, in every session and for every user, and
// one whose owner was killed is handed to the next copy as abandoned instead of staying taken.
#pragma once

#include <windows.h>

#include "platform/handles.h"

// The machine's repair lock, to be waited on (a wait that succeeds owns it); invalid where it
// cannot be had: another program took the name and refuses this tool, or the system has no
// such objects. A repair then goes on alone, as before there was a lock.
UniqueHandle OpenRepairLock();

// Ownership of the lock, taken by a wait on this thread; released when this goes.
class OwnedRepairLock {
public:
    OwnedRepairLock() = default;
    explicit OwnedRepairLock(HANDLE mutex) : mutex_(mutex) {}
    ~OwnedRepairLock() { Release(); }
    OwnedRepairLock(const OwnedRepairLock&) = delete;
    OwnedRepairLock& operator=(const OwnedRepairLock&) = delete;

    // Ownership just taken by a wait on this thread.
    void Adopt(HANDLE mutex) {
        Release();
        mutex_ = mutex;
    }
    bool owned() const { return mutex_ != nullptr; }
    void Release() {
        if (mutex_) ReleaseMutex(mutex_);
        mutex_ = nullptr;
    }

private:
    HANDLE mutex_ = nullptr;
};
