# Seconds each end-to-end case took in a pass on two cores, rounded to 5: CTest's order for a
# build that has not timed its own runs yet (a fresh clone), so that the longest cases start first
# rather than stretching the end of the pass. Refresh it when cases change much; a case missing
# here counts as one ticket's minute.
set(_e2e_seconds
    binance_FuturesUnknownFatesBehindRateLimit=130
    gateio_FuturesPositionFollowsVenue=65 gateio_FuturesPositionFollowsVenueLoginRefused=65
    gateio_SpotHoldingFollowsVenue=80 gateio_SpotSmallTakerSell=55 gateio_SpotSmallTakerBuy=55
    bitget_FuturesPositionFollowsVenue=50 bitget_FuturesPositionFollowsVenueLoginRefused=50
    bitget_UnifiedFuturesPositionFollowsVenue=50 bitget_UnifiedFuturesPositionFollowsVenueLoginRefused=50
    bybit_SpotBuyFeeInCoin=60 okx_SpotBuyFeeInCoin=60
    deribit_SpotMakerTaker=105
    kucoin_SpotPlacementNeverBooked=115 hyperliquid_PerpIocBookedLate=85 deribit_PerpIocBookedLate=65
    binance_FuturesChildBookedLateUnheard=45 bitget_FuturesChildBookedLateUnheard=45
    kraken_FuturesChildBookedLateUnheard=45
    bybit_SpotTicketSteps=85 binance_FuturesEndToEnd=75
    bybit_PerpTicketSteps=75 binance_SpotTicketSteps=70 deribit_PerpSteps=70 kraken_FuturesDrops=70
    kraken_FuturesMaker=70 kraken_FuturesTaker=70 kraken_SpotMaker=70 kraken_SpotTaker=70 okx_SpotSteps=70
    orderly_PerpTaker=70 bybit_PerpDrops=65 bybit_SpotDrops=65 bybit_SpotMakerAndTaker=65 kraken_BtcQuotedMaker=65
    aster_SpotBtcQuotedMaker=60 aster_V1Maker=60 aster_V1Taker=60 aster_V3Maker=60 bitget_FuturesMaker=60
    bitget_UnifiedFuturesMaker=60 bybit_PerpMakerAndTaker=60 bybit_PerpWideListing=60
    bybit_StreamRefusedMidTicket=60 bybit_StreamRefused20sMidTicket=55 hyperliquid_PerpTaker=60 hyperliquid_SpotMaker=60 hyperliquid_SpotTaker=60
    kucoin_SpotMaker=60 okx_SpotTaker=60 okx_SwapDemo=60 okx_SwapMaker=60 okx_SwapSteps=60
    binance_SpotEndToEnd=55 binance_SpotFillWhileStreamDown=55 binance_SpotThroughProxy=55
    bitget_FuturesTaker=55 bitget_SpotMaker=55 bitget_UnifiedSpotTaker=55 gateio_FuturesDrops=55
    gateio_FuturesTaker=55 gateio_SpotTaker=55 kucoin_FuturesDrops=55 kucoin_FuturesTaker=55
    kucoin_SpotTaker=55 aster_SpotMaker=50 aster_V1FillWhileStreamDown=50
    binance_FuturesFillWhileStreamDown=50 binance_FuturesFilledOrderSweptInOutage=50
    binance_FuturesMarginRefusalWithRestingChild=45 bybit_PerpCancelledInOutage=30 bybit_RateLimitStorm=50 deribit_PerpMaker=50
    deribit_PerpOrderEntryRefused=50 deribit_PerpRateLimit=50 hyperliquid_PerpDrops=50
    hyperliquid_PerpMaker=50 okx_SpotDrops=50 okx_SpotMaker=50 okx_SwapDrops=50 orderly_PerpDrops=50
    orderly_PerpMaker=50 bitget_FuturesDrops=45 deribit_PerpDrops=45 gateio_FuturesMaker=45
    gateio_SpotMaker=45 kraken_SpotDrops=45 kucoin_FuturesMaker=45 aster_V1RateLimit=35
    hyperliquid_PerpRateLimit=35 kraken_FuturesRateLimit=35 okx_SpotRateLimit=35 okx_SwapRateLimit=35
    orderly_PerpRateLimit=35 binance_SpotRateLimit=30 bitget_FuturesRateLimit=30 gateio_FuturesRateLimit=30
    kraken_FuturesSteps=30 kraken_SpotSteps=30 kucoin_FuturesRateLimit=30 hyperliquid_PerpSteps=25
    kraken_SpotRateLimit=25 aster_V1Steps=20 orderly_PerpLoginRefused=20
    deribit_PerpSupersedeMeetsLatePush=20 hyperliquid_SpotSupersedeMeetsLatePush=20 check_venues=15
    deribit_PerpCancelMeetsLatePush=15 deribit_SpotCancelMeetsLatePush=15 hyperliquid_PerpCancelMeetsLatePush=15
    hyperliquid_SpotCancelMeetsLatePush=15 gateio_FuturesSteps=15 kucoin_FuturesSteps=15 orderly_Onboarding=15
    orderly_PerpSteps=15 binance_SpotCancelAllMeetsPlacement=15 binance_SpotCancelBySymbolMeetsPlacement=15
    binance_SpotDeclinedReplacement=10 binance_SpotTestnetAfterBackOff=10 bitget_FuturesSteps=10
    check_bybit_Credentials=10 check_bybit_Listings=10 check_hyperliquid=10 check_okx_Credentials=10 check_binance=5
    check_listings_binance=5 check_okx_Listings=5)
