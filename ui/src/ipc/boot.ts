// The page's first script, a few hundred bytes loaded before the main one. Starting the
// socket's worker and opening the socket take several of the browser's turns on the page's
// thread; begun here they overlap with the main script's download and evaluation instead
// of following them, and the start screen gives way to the frame that much sooner. The
// main script shares this module instance of the socket and finds it open or opening.

import { connection } from './socket';

connection();
