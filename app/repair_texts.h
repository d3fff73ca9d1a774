// The texts of the boxes a repair shows, as GBK bytes, and the parts they are made of.
#pragma once

extern const char kRepairedTitle[];
extern const char kRepairedText[];
extern const char kRepairedGameMayRun[];     // after kRepairedText and kGameMayRun where the game may still run
extern const char kNotRunningTitle[];
extern const char kNotRunningText[];
extern const char kSnapshotFailedText[];
extern const char kPathUnusableTitle[];
extern const char kPathUnusableText[];
extern const char kPathTooLongText[];        // under kPathUnusableTitle, for a path longer than 259 bytes
extern const char kRunsAsAdministratorTitle[];
extern const char kRunsAsAdministratorText[];
extern const char kNotTheGameTitle[];
extern const char kNotTheGameText[];        // followed by the folder and kNotTheGameQuestion
extern const char kNotTheGameQuestion[];
extern const char kBackupFailedTitle[];
extern const char kBackupFailedText[];      // followed by the file's path, the game's state and the advice
extern const char kBackupFailedAdvice[];
extern const char kWriteFailedTitle[];
extern const char kWriteFailedText[];       // followed by the file's path, the cause, the game's state and advice
extern const char kReadOnlyCause[];
extern const char kReadOnlyAdvice[];
extern const char kFolderCause[];
extern const char kFolderAdvice[];
extern const char kHeldCause[];
extern const char kHeldAdvice[];
extern const char kHeldByCause[];           // followed by the holders' names and kHeldByEnd
extern const char kHeldByEnd[];
extern const char kRefusedCause[];
extern const char kRefusedAdvice[];
extern const char kDeniedCause[];
extern const char kDeniedAdvice[];
extern const char kUnnamedCause[];
extern const char kUnnamedAdvice[];
extern const char kFolderRefusesCause[];
extern const char kFolderRefusesAdvice[];
extern const char kChangedCause[];
extern const char kChangedAdvice[];
extern const char kSetAsideCause[];          // followed by the kept file's path and what ra2.ini is now
extern const char kSetAsideMissing[];
extern const char kSetAsideNew[];
extern const char kSetAsideAdvice[];
extern const char kLeftBehindText[];         // followed by the temporary file's path
extern const char kNotADiskFileCause[];
extern const char kNotADiskFileAdvice[];
extern const char kChangingCause[];
extern const char kChangingAdvice[];
extern const char kLinkLoopCause[];
extern const char kLinkLoopAdvice[];
extern const char kPendingDeletionCause[];
extern const char kBackupPendingDeletionCause[];
extern const char kPendingDeletionAdvice[];
extern const char kBackupIsTheFileCause[];
extern const char kBackupIsTheFileAdvice[];
extern const char kBackupChangedCause[];
extern const char kBackupFolderCause[];
extern const char kBackupDeniedCause[];
extern const char kBackupOtherCause[];
extern const char kBackupHeldCause[];
extern const char kNewFileHeldCause[];
extern const char kNewFileHeldAdvice[];
extern const char kTooLargeCause[];
extern const char kTooLargeAdvice[];
extern const char kDiskFullCause[];
extern const char kDiskFullAdvice[];
extern const char kOtherCause[];
extern const char kOtherAdvice[];
extern const char kGameRunningNothingChanged[];
extern const char kGameEndedNothingChanged[];
extern const char kGameMayRunNothingChanged[];
extern const char kGameEnded[];
extern const char kGameMayRun[];
extern const char kCopyWriteFailedTitle[];
extern const char kCopyWriteFailedText[];   // followed by the copy's path, the game's state and the advice
extern const char kCopyWriteFailedAdvice[];
extern const char kNeedsAdministratorTitle[];
extern const char kNeedsAdministratorText[];  // followed by the file's path and the question
extern const char kNeedsAdministratorQuestion[];
extern const char kPathRefusedText[];         // under kPathUnusableTitle, for a tool already elevated
extern const char kAnotherRepairTitle[];
extern const char kAnotherRepairText[];
extern const char kNotStartedTitle[];
extern const char kNotStartedText[];
extern const char kRestartFailedTitle[];
extern const char kRestartFailedText[];
