#include "repair/game_repair.h"

#include <vector>

#include "repair/process_termination.h"
#include "repair/settings_copies.h"
#include "repair/settings_file.h"
#include "repair/settings_image.h"

namespace {

bool IsHeldOpen(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// Backs up every copy that has no backup yet; false, with what failed, at the first that fails.
bool BackUpAll(const std::vector<Text>& copies, SettingsRepair* repair) {
    for (const Text& copy : copies) {
        DWORD error = ERROR_SUCCESS;
        if (BackUpOnce(copy, &error) == BackupResult::Failed) {
            repair->outcome = SettingsOutcome::BackupFailed;
            repair->error = error;
            repair->failedPath = copy;
            return false;
        }
    }
    return true;
}

}  // namespace

SettingsRepair RepairGameSettings(std::string_view folder, UniqueHandle game) {
    SettingsRepair repair;
    std::vector<Text> copies = SettingsCopies(folder, kSettingsFile);
    // Copies of the tool ended midway leave their temporary files behind; on a nearly full disk
    // they may be what keeps the backup from fitting.
    for (const Text& copy : copies) RemoveAbandonedTemporaryFiles(FolderWithSeparator(copy));

    if (!BackUpAll(copies, &repair)) {
        // A game that keeps ra2.ini open cannot have it copied until it has been ended.
        if (!IsHeldOpen(repair.error)) return repair;
        repair = SettingsRepair();
        repair.gameEnded = true;
        EndProcess(std::move(game));
        if (!BackUpAll(copies, &repair)) return repair;
    }
    if (!repair.gameEnded) {
        repair.gameEnded = true;
        EndProcess(std::move(game));  // a game we may not end still gets its settings fixed
    }

    // The folder's own file first: when a VirtualStore copy then fails, the player can be told
    // exactly which file still holds the old settings.
    for (size_t i = 0; i < copies.size(); ++i) {
        if (!WriteWholeFile(copies[i], GameSettingsImage())) {
            repair.outcome = i == 0 ? SettingsOutcome::WriteFailed : SettingsOutcome::CopyWriteFailed;
            repair.error = GetLastError();
            repair.failedPath = copies[i];
            return repair;
        }
    }
    return repair;
}
