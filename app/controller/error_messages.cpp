#include "controller/error_messages.h"
