// The rangekit package as the page serves it (vendor/rangekit is the
// package's dist/ folder: its ES module and its .wasm beside it). Importing
// it instantiates the module.
export * from '../vendor/rangekit/index.js';
