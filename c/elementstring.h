#pragma once
#include "element.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t STRING_LENGTH_TYPE;
enum {
    STRING_LENGTH_NOT_SET = 0,
    STRING_LENGTH_FIXED = 1,
    STRING_LENGTH_ZERO_TERMINATED = 2,
    STRING_LENGTH_PASCAL = 3,
    STRING_LENGTH_DELIMITER_TERMINATED = 4
};

#ifdef __cplusplus
}
#endif
