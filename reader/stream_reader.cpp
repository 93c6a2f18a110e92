// placeholder, being written
#include "reader/stream_reader.h"
