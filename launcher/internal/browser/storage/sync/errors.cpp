/*
 * Defines the sync engine's sentinel errors, each built once at static initialisation, so that
 * callers can match them with Is even when another error is wrapped around them, as
 * readPendingAcknowledgement does with a parse error.
 */
#include "launcher/internal/browser/storage/sync/errors.h"

namespace tessaro::launcher::sync {

const Error ErrVersionDifferenceIsWrong = NewError("version difference is wrong");
const Error ErrGetProfileDataS3 = NewError("get profile data s3 error");
const Error ErrInvalidPendingUploadAcknowledgement = NewError("invalid pending upload acknowledgement");
const Error ErrLocalAndCloudProfileConflict =
    NewError("local and cloud profile data conflict; local changes were preserved");
const Error ErrNoDataToSync = NewError("no data to sync");
const Error ErrExtractingProfileData = NewError("error extracting profile data");
const Error ErrWriteProfileData = NewError("write profile data error");

}  // namespace tessaro::launcher::sync
