#include "UploadRequest.h"
