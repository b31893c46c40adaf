// A companion reaching into the scan's writing of records.
#include "records/record_files.h"
