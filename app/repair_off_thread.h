// One click's work off the window's thread: its turn behind other copies of the tool, finding the
// game, and the repair. The work owns what it works with (the machine's repair lock, the game's
// handle, the folder, the deadline): nothing the window's thread does meanwhile can change it.
// The window's thread hears what was found, says whether to go on, and hears what the repair came
// to, answering its messages all the while.
#pragma once

#include <windows.h>

#include <memory>

#include "app/click.h"
#include "platform/handles.h"
#include "repair/game_repair.h"
#include "repair/process_locator.h"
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

// One click's work, begun when this is made. The window's thread calls WaitFound, then Repair or
// Stop, once each.
class RepairOffThread {
public:
    explicit RepairOffThread(Click* click);
    // A repair not asked for is never started; the work is over once this has gone.
    ~RepairOffThread();
    RepairOffThread(const RepairOffThread&) = delete;
    RepairOffThread& operator=(const RepairOffThread&) = delete;

    // The turn and what was found with it, once the search is over. The game is the work's:
    // read it, but only until Repair is called.
    const GameFound& WaitFound();
    // Repairs the settings in folder (a copy is taken) and ends the game found: true, with what
    // came of it. False where the session ended first: then nothing is started.
    bool Repair(const Text& folder, SettingsRepair* result);
    // No repair: the work lets go of the lock and the game.
    void Stop();

    // Answering WM_ENDSESSION lets Windows end the process: not while the work may be between
    // ending the game and writing its settings. A repair already asked for has its waits cut to
    // kSessionEndGraceMs and is waited for kSessionEndWaitMs at most; one not yet asked for is
    // never started.
    void FinishBeforeSessionEnds();

    struct Job;

private:
    Click* click_;
    std::unique_ptr<Job> job_;
};
