// Archive member headers and the walk from one member to the next.
#pragma once
#include <stdint.h>

#include "format/member_header.h"

enum HeaderResult { memberHeaderReady, endOfArchive };

HeaderResult readMemberHeader(MemberHeader& header);
void walkMembers();
