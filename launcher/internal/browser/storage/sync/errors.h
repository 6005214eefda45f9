// The sync engine's own sentinels. None is a row of the error table: a local
// reply that carries one answers "UNMAPPED_CONDITION" with status 500.
#pragma once

#include "common/error.h"

namespace tessaro::launcher::sync {

// The cloud holds nothing newer than the local data (or than the local
// upload still waiting for its acknowledgement); nothing was downloaded.
// Callers that only want the newest data treat it as success.
extern const Error ErrVersionDifferenceIsWrong;  // "version difference is wrong"
// One attempt of one file's download failed.
extern const Error ErrGetProfileDataS3;  // "get profile data s3 error"
// "QCU/pending.json" exists but is not a valid record.
extern const Error ErrInvalidPendingUploadAcknowledgement;  // "invalid pending upload acknowledgement"
// The profile or the cloud changed while a sync ran; nothing local was
// replaced or cleared.
extern const Error
    ErrLocalAndCloudProfileConflict;  // "local and cloud profile data conflict; local changes were preserved"
// The adapter gave no data, or a cloud restore found no cloud data;
// callers treat it as nothing to do.
extern const Error ErrNoDataToSync;  // "no data to sync"
// The adapter could not hand over the profile's data.
extern const Error ErrExtractingProfileData;  // "error extracting profile data"
// Not every data entry reached the storage service.
extern const Error ErrWriteProfileData;  // "write profile data error"

}  // namespace tessaro::launcher::sync
