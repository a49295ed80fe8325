#include "InterpretReply.h"
