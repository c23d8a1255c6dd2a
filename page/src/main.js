// Wiring only: each module does its own job; this file connects them at load.
import './bridge.js';

document.documentElement.dataset.theme = 'DeepGray';
