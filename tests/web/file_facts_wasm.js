// The firmware loaders as the page has them (its WebAssembly engine, run by node): for
// each case the facts of the file and its image, written as file_facts_native writes
// them, so that the two can be compared byte for byte.
//   node file_facts_wasm.js ENGINE_JS OUTDIR FORMAT OFFSET PATH [FORMAT OFFSET PATH ...]
'use strict';
const fs = require('fs');
const path = require('path');

async function main() {
    const [enginePath, outDir, ...cases] = process.argv.slice(2);
    const createVentrikEngine = require(path.resolve(enginePath));
    const wasmBinary = fs.readFileSync(enginePath.replace(/\.js$/, '.wasm'));
    const engine = await createVentrikEngine({wasmBinary, print: () => {}, printErr: () => {}});
    engine.ccall('ventrikSetUp', 'number', [], []);
    for (let i = 0; i * 3 < cases.length; ++i) {
        const [format, offset, file] = cases.slice(i * 3, i * 3 + 3);
        // The same path inside the module as outside, so that every text that names it matches.
        engine.FS.mkdirTree(path.dirname(file));
        const present = fs.existsSync(file);
        if (present) engine.FS.writeFile(file, fs.readFileSync(file));
        const imagePath = '/image-' + i;
        const facts = engine.ccall('ventrikFileFacts', 'string', ['string', 'number', 'string', 'string'],
                                   [file, Number(format), offset, imagePath]);
        fs.writeFileSync(path.join(outDir, i + '.json'), facts + '\n');
        // A reading refused before loading (an offset that is no address) writes no image.
        if (engine.FS.analyzePath(imagePath).exists) {
            fs.writeFileSync(path.join(outDir, i + '.image'), engine.FS.readFile(imagePath));
            engine.FS.unlink(imagePath);
        }
        if (present) engine.FS.unlink(file);
    }
}

main().catch(error => {
    console.error(error);
    process.exit(1);
});
