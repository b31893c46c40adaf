// A program header of the scan's own writing.
#pragma once
