; The vintara demo cartridge: NROM, 16 KB PRG-ROM, 8 KB CHR-ROM, vertical
; mirroring. A landscape scrolls sideways, six balls bounce, a walker follows
; the D-pad, a row of buttons at the top lights up with the controller, and a
; short tune loops on the pulse and triangle channels.
;
; Controls: D-pad walks (B held: twice as fast); A changes the walker's colour
; and chirps on the second pulse channel; Start pauses the scrolling; Select
; turns the scrolling direction round.
;
; Work RAM that tools may read (the addresses are part of the demo):
;   $00 frame_count   frames since the first NMI, modulo 256
;   $01 buttons       buttons held, read this frame: A $80, B $40,
;                     Select $20, Start $10, Up $08, Down $04, Left $02,
;                     Right $01
;   $04 scroll_lo     horizontal scroll in pixels, 0-511 (low byte)
;   $05 scroll_hi     (bit 0: high bit of the scroll)
;   $06 scroll_left   1 while the landscape moves to the right (Select)
;   $07 paused        1 while the scrolling is paused (Start)
;   $08 walker_x      walker's left edge, 0-240
;   $09 walker_y      walker's top edge, 24-200
;   $0A walker_pal    walker's sprite palette: 0, or 2 after A
;   $0200-$02FF       sprite page copied to OAM every frame: 8 buttons,
;                     the walker's 4 sprites, then the 6 balls

.include "tiles.inc"

PPUCTRL   = $2000
PPUMASK   = $2001
PPUSTATUS = $2002
OAMADDR   = $2003
PPUSCROLL = $2005
PPUADDR   = $2006
PPUDATA   = $2007
SQ1_VOL   = $4000
SQ1_SWEEP = $4001
SQ1_LO    = $4002
SQ1_HI    = $4003
SQ2_VOL   = $4004
SQ2_SWEEP = $4005
SQ2_LO    = $4006
SQ2_HI    = $4007
TRI_LINEAR = $4008
TRI_LO    = $400A
TRI_HI    = $400B
DMC_FREQ  = $4010
OAMDMA    = $4014
SND_CHN   = $4015
JOY1      = $4016
APU_FRAME = $4017

BTN_A      = $80
BTN_B      = $40
BTN_SELECT = $20
BTN_START  = $10
BTN_UP     = $08
BTN_DOWN   = $04
BTN_LEFT   = $02
BTN_RIGHT  = $01

; NMI on, sprites from pattern table $1000, background from $0000
CTRL_BASE  = %10001000
; background and sprites shown, also in the leftmost 8 pixels
MASK_SHOW  = %00011110

frame_count  = $00
buttons      = $01
last_buttons = $02
pressed      = $03
scroll_lo    = $04
scroll_hi    = $05
scroll_left  = $06
paused       = $07
walker_x     = $08
walker_y     = $09
walker_pal   = $0A
speed        = $0B
music_timer  = $0C
music_step   = $0D
pointer      = $0E          ; two bytes
ball_x       = $10          ; BALLS bytes each
ball_y       = $16
ball_dx      = $1C
ball_dy      = $22
bits_left    = $28

BALLS        = 6
OAM_PAGE     = $0200
OAM_BUTTONS  = OAM_PAGE
OAM_WALKER   = OAM_PAGE + 8 * 4
OAM_BALLS    = OAM_PAGE + 12 * 4

WALKER_MIN_Y = 24
WALKER_MAX_Y = 200
WALKER_MAX_X = 240
BALL_MIN_X   = 8
BALL_MAX_X   = 240
BALL_MIN_Y   = 24
BALL_MAX_Y   = 150

STEP_FRAMES  = 8            ; frames per step of the tune
SONG_END     = $FF

; Pulse timer period for a note of f/100 Hz on the NTSC CPU clock of
; 1789773 Hz (rounded); the triangle plays the same period an octave lower.
.define PERIOD(f) ((178977300 + 8 * (f)) / (16 * (f)) - 1)

.segment "HEADER"
    .byte "NES", $1A
    .byte 1                 ; 16 KB PRG-ROM
    .byte 1                 ; 8 KB CHR-ROM
    .byte $01               ; mapper 0, vertical mirroring
    .byte $00
    .res 8, 0

.segment "CODE"

reset:
    sei
    cld
    ldx #$40
    stx APU_FRAME           ; no frame-counter IRQ
    ldx #$FF
    txs
    inx
    stx PPUCTRL
    stx PPUMASK
    stx DMC_FREQ
    stx SND_CHN
    bit PPUSTATUS
@wait_first_vblank:
    bit PPUSTATUS
    bpl @wait_first_vblank

    txa
@clear_ram:
    sta $0000,x
    sta $0100,x
    sta $0300,x
    sta $0400,x
    sta $0500,x
    sta $0600,x
    sta $0700,x
    inx
    bne @clear_ram
    lda #$FF                ; every sprite below the picture until drawn
@hide_sprites:
    sta OAM_PAGE,x
    inx
    bne @hide_sprites

@wait_second_vblank:
    bit PPUSTATUS
    bpl @wait_second_vblank

    lda #$3F
    sta PPUADDR
    lda #$00
    sta PPUADDR
    ldx #0
@palettes:
    lda palettes,x
    sta PPUDATA
    inx
    cpx #32
    bne @palettes

    lda #$20                ; both nametables with their attributes: 2 KB
    sta PPUADDR
    lda #$00
    sta PPUADDR
    lda #<background
    sta pointer
    lda #>background
    sta pointer+1
    ldx #8
    ldy #0
@nametables:
    lda (pointer),y
    sta PPUDATA
    iny
    bne @nametables
    inc pointer+1
    dex
    bne @nametables

    jsr init_objects
    jsr init_sound

    bit PPUSTATUS
    lda #0
    sta PPUSCROLL
    sta PPUSCROLL
    lda #CTRL_BASE
    sta PPUCTRL
    lda #MASK_SHOW
    sta PPUMASK
forever:
    jmp forever

nmi:
    pha
    txa
    pha
    tya
    pha

    lda #0                  ; the sprites of the previous frame's update
    sta OAMADDR
    lda #>OAM_PAGE
    sta OAMDMA
    bit PPUSTATUS
    lda scroll_lo
    sta PPUSCROLL
    lda #0
    sta PPUSCROLL
    lda scroll_hi
    and #1
    ora #CTRL_BASE
    sta PPUCTRL

    jsr read_controller
    jsr update_scroll
    jsr update_walker
    jsr update_balls
    jsr update_buttons
    jsr update_music
    inc frame_count

    pla
    tay
    pla
    tax
    pla
irq:
    rti

; buttons = this frame's buttons (A in bit 7), pressed = those new this frame
read_controller:
    lda buttons
    sta last_buttons
    lda #1
    sta JOY1
    lda #0
    sta JOY1
    ldx #8
@bit:
    lda JOY1
    lsr a
    rol buttons
    dex
    bne @bit
    lda last_buttons
    eor #$FF
    and buttons
    sta pressed
    rts

update_scroll:
    lda pressed
    and #BTN_START
    beq @no_start
    lda paused
    eor #1
    sta paused
@no_start:
    lda pressed
    and #BTN_SELECT
    beq @no_select
    lda scroll_left
    eor #1
    sta scroll_left
@no_select:
    lda paused
    bne @done
    lda scroll_left
    bne @backwards
    inc scroll_lo
    bne @done
    inc scroll_hi
    rts
@backwards:
    lda scroll_lo
    bne @low_only
    dec scroll_hi
@low_only:
    dec scroll_lo
@done:
    rts

update_walker:
    ldx #1
    lda buttons
    and #BTN_B
    beq @slow
    ldx #2
@slow:
    stx speed

    lda buttons
    and #BTN_RIGHT
    beq @no_right
    lda walker_x
    clc
    adc speed
    cmp #WALKER_MAX_X + 1
    bcc @right_ok
    lda #WALKER_MAX_X
@right_ok:
    sta walker_x
@no_right:
    lda buttons
    and #BTN_LEFT
    beq @no_left
    lda walker_x
    sec
    sbc speed
    bcs @left_ok
    lda #0
@left_ok:
    sta walker_x
@no_left:
    lda buttons
    and #BTN_UP
    beq @no_up
    lda walker_y
    sec
    sbc speed
    cmp #WALKER_MIN_Y
    bcs @up_ok
    lda #WALKER_MIN_Y
@up_ok:
    sta walker_y
@no_up:
    lda buttons
    and #BTN_DOWN
    beq @no_down
    lda walker_y
    clc
    adc speed
    cmp #WALKER_MAX_Y + 1
    bcc @down_ok
    lda #WALKER_MAX_Y
@down_ok:
    sta walker_y
@no_down:
    lda pressed
    and #BTN_A
    beq @draw
    lda walker_pal
    eor #2
    sta walker_pal
    jsr play_chirp

@draw:                      ; sprites show one line below their Y byte
    ldy walker_y
    dey
    sty OAM_WALKER + 0
    sty OAM_WALKER + 4
    tya
    clc
    adc #8
    sta OAM_WALKER + 8
    sta OAM_WALKER + 12
    ldx #0
@tiles:                     ; WALKER+0 to +3: top left, top right, bottom left, bottom right
    txa
    lsr a
    lsr a
    clc
    adc #WALKER
    sta OAM_WALKER + 1,x
    lda walker_pal
    sta OAM_WALKER + 2,x
    inx
    inx
    inx
    inx
    cpx #16
    bne @tiles
    lda walker_x
    sta OAM_WALKER + 3
    sta OAM_WALKER + 11
    clc
    adc #8
    sta OAM_WALKER + 7
    sta OAM_WALKER + 15
    rts

update_balls:
    ldx #BALLS - 1
@ball:
    lda ball_x,x
    clc
    adc ball_dx,x
    cmp #BALL_MIN_X         ; past an edge: move away from it
    bcs @not_left_edge
    lda ball_dx,x
    bpl @x_done
    bmi @turn_x
@not_left_edge:
    cmp #BALL_MAX_X
    bcc @x_done
    lda ball_dx,x
    bmi @x_done
@turn_x:
    eor #$FF
    clc
    adc #1
    sta ball_dx,x
@x_done:
    lda ball_y,x
    clc
    adc ball_dy,x
    sta ball_y,x
    cmp #BALL_MIN_Y
    bcs @not_top_edge
    lda ball_dy,x
    bpl @y_done
    bmi @turn_y
@not_top_edge:
    cmp #BALL_MAX_Y
    bcc @y_done
    lda ball_dy,x
    bmi @y_done
@turn_y:
    eor #$FF
    clc
    adc #1
    sta ball_dy,x
@y_done:
    txa
    asl a
    asl a
    tay
    lda ball_y,x
    sec
    sbc #1
    sta OAM_BALLS + 0,y
    lda #BALL
    sta OAM_BALLS + 1,y
    lda #1
    sta OAM_BALLS + 2,y
    lda ball_x,x
    sta OAM_BALLS + 3,y
    dex
    bpl @ball
    rts

; The row of buttons: palette 2 while held, 3 while released.
update_buttons:
    lda buttons
    sta bits_left
    ldx #0
    ldy #0
@button:
    lda #7
    sta OAM_BUTTONS + 0,y
    lda button_tiles,x
    sta OAM_BUTTONS + 1,y
    asl bits_left
    lda #3
    bcc @released
    lda #2
@released:
    sta OAM_BUTTONS + 2,y
    lda button_x,x
    sta OAM_BUTTONS + 3,y
    iny
    iny
    iny
    iny
    inx
    cpx #8
    bne @button
    rts

init_objects:
    lda #40
    sta walker_x
    lda #160
    sta walker_y
    ldx #BALLS - 1
@ball:
    lda balls_start,x
    sta ball_x,x
    lda balls_start + BALLS,x
    sta ball_y,x
    lda balls_start + 2 * BALLS,x
    sta ball_dx,x
    lda balls_start + 3 * BALLS,x
    sta ball_dy,x
    dex
    bpl @ball
    rts

init_sound:
    lda #%00000111          ; pulse 1, pulse 2 and triangle on
    sta SND_CHN
    lda #$08                ; no sweep (negate set, so no period is muted)
    sta SQ1_SWEEP
    sta SQ2_SWEEP
    lda #$FF                ; triangle: linear counter held, so notes sustain
    sta TRI_LINEAR
    lda #1
    sta music_timer
    rts

; Every STEP_FRAMES frames: the next melody note on pulse 1 (decaying) and
; the next bass note on the triangle; 0 keeps the channel as it is.
update_music:
    dec music_timer
    bne @done
    lda #STEP_FRAMES
    sta music_timer
    ldy music_step
    lda song_melody,y
    cmp #SONG_END
    bne @melody
    ldy #0                  ; from the top again
    lda song_melody
@melody:
    asl a                   ; two bytes per period; note 0 gives 0
    beq @bass
    tax
    lda #%10000100          ; duty 50 %, decaying envelope, period 4
    sta SQ1_VOL
    lda periods,x
    sta SQ1_LO
    lda periods+1,x
    ora #%00001000          ; length counter long enough for any step
    sta SQ1_HI
@bass:
    lda song_bass,y
    asl a
    beq @next
    tax
    lda periods,x
    sta TRI_LO
    lda periods+1,x
    ora #%00001000
    sta TRI_HI
@next:
    iny
    sty music_step
@done:
    rts

; A rising chirp on pulse 2: the sweep shortens the period quickly.
play_chirp:
    lda #%01000010          ; duty 25 %, fast decaying envelope
    sta SQ2_VOL
    lda #%10011010          ; sweep on, period 1, negate (pitch rises), shift 2
    sta SQ2_SWEEP
    lda #$C0
    sta SQ2_LO
    lda #%00001001          ; period $1C0
    sta SQ2_HI
    rts

.segment "RODATA"

palettes:
    .byte $21, $30, $31, $11    ; clouds
    .byte $21, $1A, $2A, $0A    ; hills
    .byte $21, $27, $17, $29    ; ground
    .byte $21, $30, $16, $0F    ; letters
    .byte $21, $27, $30, $0F    ; walker
    .byte $21, $28, $38, $16    ; balls
    .byte $21, $2A, $30, $0F    ; held buttons, walker after A
    .byte $21, $00, $10, $0F    ; released buttons

button_tiles:
    .byte BUTTON_A, BUTTON_B, BUTTON_SELECT, BUTTON_START
    .byte BUTTON_UP, BUTTON_DOWN, BUTTON_LEFT, BUTTON_RIGHT
button_x:
    .byte 16, 26, 40, 50, 64, 74, 84, 94

balls_start:                    ; x, y, dx, dy of each ball
    .byte 20, 60, 100, 140, 180, 220
    .byte 30, 90, 50, 120, 70, 40
    .byte 1, <-2, 2, <-1, 3, <-3
    .byte 1, 2, <-1, 1, <-2, 2

N_C3 = 1
N_D3 = 2
N_E3 = 3
N_F3 = 4
N_G3 = 5
N_A3 = 6
N_B3 = 7
N_C4 = 8
N_D4 = 9
N_E4 = 10
N_F4 = 11
N_G4 = 12
N_A4 = 13
N_B4 = 14
N_C5 = 15
N_D5 = 16
N_E5 = 17
N_F5 = 18
N_G5 = 19
N_A5 = 20
N_B5 = 21
N_C6 = 22

periods:                        ; timer period by note number (0: none)
    .word 0
    .word PERIOD(13081), PERIOD(14683), PERIOD(16481), PERIOD(17461)     ; C3-F3
    .word PERIOD(19600), PERIOD(22000), PERIOD(24694), PERIOD(26163)     ; G3-C4
    .word PERIOD(29366), PERIOD(32963), PERIOD(34923), PERIOD(39200)     ; D4-G4
    .word PERIOD(44000), PERIOD(49388), PERIOD(52325), PERIOD(58733)     ; A4-D5
    .word PERIOD(65926), PERIOD(69846), PERIOD(78399), PERIOD(88000)     ; E5-A5
    .word PERIOD(98777), PERIOD(104650)                                  ; B5-C6

; The tune: 32 steps of melody (pulse 1) and bass (triangle, an octave below
; the note named), C major.
song_melody:
    .byte N_E5, 0,    N_G5, 0,    N_A5, N_G5, N_E5, 0
    .byte N_D5, 0,    N_E5, N_C5, N_D5, 0,    N_G4, 0
    .byte N_E5, 0,    N_G5, 0,    N_C6, N_B5, N_A5, N_G5
    .byte N_A5, N_G5, N_E5, N_D5, N_C5, 0,    0,    0
    .byte SONG_END
song_bass:
    .byte N_C4, 0,    N_G4, 0,    N_A3, 0,    N_E4, 0
    .byte N_F3, 0,    N_C4, 0,    N_G3, 0,    N_D4, 0
    .byte N_C4, 0,    N_G4, 0,    N_F3, 0,    N_C4, 0
    .byte N_G3, 0,    N_D4, 0,    N_C4, 0,    N_G3, 0

background:
    .incbin "background.bin"

.segment "VECTORS"
    .word nmi, reset, irq

.segment "CHARS"
    .incbin "chr.bin"
