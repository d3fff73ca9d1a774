// One click's work off the window's thread: its turn behind other copies of the tool, finding the
// game, and the repair. The work owns what it works with (the machine's repair lock, the game's
// handle, the folder, the deadline): nothing the window's thread does meanwhile can change it. It
// says what it found, and what the repair came to, through signals the window's thread waits on.
#pragma once

#include <windows.h>

#include <memory>

#include "platform/handles.h"
#include "repair/game_repair.h"
#include "repair/game/process_locator.h"
#include "text/text.h"

// How long a click waits for its turn behind another copy's repair: longer than a whole repair
// takes (its waits and its work), so that a copy behind one still gets its turn. Its own repair's
// time starts with the turn.
constexpr DWORD kTurnWaitMs = 8000;

enum class Turn {
    Taken,      // this copy holds the machine's repair lock
    Alone,      // the lock cannot be had (another program took its name): the repair goes on alone
    NotInTime,   // another copy was still repairing when the wait for the turn ended
    Stopped,     // the session ends: nothing was looked for
    NotStarted,  // no thread could be had for the work: nothing was looked for
};

struct GameFound {
    Turn turn = Turn::Stopped;
    LocatedProcess game;  // looked for once the turn was had
};

// Once Windows has said the session ends, the work waits for what holds the file no longer than
// this more, and the window waits for the work no longer than the other: the answer comes well
// within the 5 seconds after which Windows counts a program as keeping the session from ending.
constexpr DWORD kSessionEndGraceMs = 2000;
constexpr DWORD kSessionEndWaitMs = 3000;

// One click's work, begun when this is made. Read found() once searchOver() is signalled, then
// ask for the repair or stop, once; read result() once over() is signalled after a repair.
class RepairOffThread {
public:
    RepairOffThread();
    // A repair not asked for is never started; the work is over once this has gone.
    ~RepairOffThread();
    RepairOffThread(const RepairOffThread&) = delete;
    RepairOffThread& operator=(const RepairOffThread&) = delete;

    // False where no thread could be had: then nothing was looked for (Turn::NotStarted).
    bool started() const;
    HANDLE searchOver() const;
    // The game is the work's: read it, but only until Repair is called.
    const GameFound& found() const;
    // Asks the work to repair the settings in folder (a copy is taken) and end the game found, and
    // returns at once: false, and nothing asked, where the work was stopped first.
    bool Repair(const Text& folder);
    // The work's thread, signalled once all of it is over.
    HANDLE over() const;
    const SettingsRepair& result() const;
    // No repair: the work lets go of the lock and the game.
    void Stop();
    // The session ends: a repair not yet asked for is never started, and one under way has its
    // waits for a held file cut to kSessionEndGraceMs.
    void CutForSessionEnd();
    // Stops what is not asked for and waits for the work to be over, taking sent messages only.
    void Finish();

    struct Job;

private:
    std::unique_ptr<Job> job_;
};
