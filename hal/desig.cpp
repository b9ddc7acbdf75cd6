// Device electronic signature.
#include "hal/desig.h"

uint16_t desig_get_flash_size() { return DESIG_FLASH_SIZE(); }

// The caller must supply room for three words; the parameter's bound checks nothing.
void desig_get_unique_id(uint32_t result[3])
{
    result[0] = DESIG_UNIQUE_ID0();
    result[1] = DESIG_UNIQUE_ID1();
    result[2] = DESIG_UNIQUE_ID2();
}
