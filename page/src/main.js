// Wiring only: the modules do the work; this starts the page once the script has loaded.
import { showStartupFailure, startPage } from './startup.js';

startPage().catch(showStartupFailure);
