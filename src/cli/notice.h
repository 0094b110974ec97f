// The one-line notice that heads both the help and the licence text.
#pragma once

#define QUORBIT_NOTICE_LINE \
  "QuorbitScriven, copyright (c) the Quorbit authors; run with -L for the software license."
