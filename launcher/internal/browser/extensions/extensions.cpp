#include "launcher/internal/browser/extensions/extensions.h"

namespace tessaro::launcher::extensions {

const Error ErrExtensionArchiveUnusable = NewError("extension archive is unusable");
const Error ErrBakedProfileMetadataMissing = NewError("baked profile metadata is missing profile data");
const Error ErrInvalidExtensionID = NewError("invalid extension id");

}  // namespace tessaro::launcher::extensions
